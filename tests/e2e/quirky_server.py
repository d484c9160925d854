#!/usr/bin/env python3
"""quirky_server.py ROOT MODE PORT_FILE: serves the folder ROOT over HTTP/1.1 on a free loopback
port, writes the port to PORT_FILE and runs until killed. It answers one request at a time
properly; requests that arrive together (sent ahead, pipelined) it answers as a faulty server
or proxy would, by MODE:
  close   ends every connection after its first answer, without a word
  garble  answers the first of them, then a broken chunked body in place of the next, and ends
          the connection
  swap    answers them out of order: each pair swapped, the second's file for the first"""
import os
import socket
import sys
import threading
import time
import urllib.parse

ROOT, MODE, PORT_FILE = sys.argv[1], sys.argv[2], sys.argv[3]


def answer_for(path):
    local = os.path.join(ROOT, urllib.parse.unquote(path.split("?")[0]).lstrip("/"))
    try:
        with open(local, "rb") as f:
            body = f.read()
        head = "HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body)
    except OSError:
        body = b"not here"
        head = "HTTP/1.1 404 Not Found\r\nContent-Length: %d\r\n\r\n" % len(body)
    return head.encode() + body


def take_requests(buf):
    """The whole requests at the front of buf (their paths) and what is left."""
    paths = []
    while b"\r\n\r\n" in buf:
        head, buf = buf.split(b"\r\n\r\n", 1)
        paths.append(head.split(b"\r\n", 1)[0].split(b" ")[1].decode())
    return paths, buf


def serve(conn):
    buf = b""
    try:
        while True:
            data = conn.recv(65536)
            if not data:
                return
            buf += data
            # Requests sent together arrive within a moment of each other.
            conn.settimeout(0.02)
            try:
                while True:
                    more = conn.recv(65536)
                    if not more:
                        break
                    buf += more
            except socket.timeout:
                pass
            conn.settimeout(None)
            paths, buf = take_requests(buf)
            if not paths:
                continue
            if MODE == "close":
                conn.sendall(answer_for(paths[0]))
                return
            if len(paths) == 1:
                conn.sendall(answer_for(paths[0]))
                continue
            if MODE == "garble":
                conn.sendall(answer_for(paths[0]) +
                             b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n")
                return
            order = list(paths)
            for i in range(0, len(order) - 1, 2):
                order[i], order[i + 1] = order[i + 1], order[i]
            conn.sendall(b"".join(answer_for(p) for p in order))
    except OSError:
        pass
    finally:
        conn.close()


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    with open(PORT_FILE + ".tmp", "w") as f:
        f.write("%d\n" % listener.getsockname()[1])
    os.rename(PORT_FILE + ".tmp", PORT_FILE)
    while True:
        conn, _ = listener.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


main()
