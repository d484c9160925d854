#!/usr/bin/env python3
"""delay_forwarder.py TARGET_PORT DELAY_MS [PORT_FILE]: a TCP forwarder on loopback that holds
every byte for DELAY_MS in each direction before passing it on (a round trip of twice that),
for a long line where the kernel has no traffic shaping. Listens on a free port, writes it to
PORT_FILE (or prints it) and runs until killed. Bytes keep their order; a direction holds at
most a few megabytes in flight, so a slow reader slows its sender as a real line would."""
import asyncio
import sys
import time

TARGET = int(sys.argv[1])
DELAY = float(sys.argv[2]) / 1000.0
IN_FLIGHT_CAP = 8 << 20


async def pump(reader, writer, delay):
    queue = asyncio.Queue()
    held = 0
    room = asyncio.Event()
    room.set()

    async def deliver():
        nonlocal held
        while True:
            due, data = await queue.get()
            if data is None:
                break
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            writer.write(data)
            await writer.drain()
            held -= len(data)
            if held < IN_FLIGHT_CAP:
                room.set()
        try:
            writer.write_eof()
        except OSError:
            pass

    sender = asyncio.ensure_future(deliver())
    try:
        while True:
            data = await reader.read(1 << 18)
            if not data:
                break
            held += len(data)
            await queue.put((time.monotonic() + delay, data))
            if held >= IN_FLIGHT_CAP:
                room.clear()
                await room.wait()
    except OSError:
        pass
    await queue.put((time.monotonic() + delay, None))
    try:
        await sender
    except OSError:
        pass


async def handle(c_reader, c_writer):
    try:
        s_reader, s_writer = await asyncio.open_connection("127.0.0.1", TARGET)
    except OSError:
        c_writer.close()
        return
    for w in (c_writer, s_writer):
        sock = w.get_extra_info("socket")
        if sock is not None:
            import socket
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    await asyncio.gather(pump(c_reader, s_writer, DELAY), pump(s_reader, c_writer, DELAY),
                         return_exceptions=True)
    for w in (c_writer, s_writer):
        w.close()


async def main():
    server = await asyncio.start_server(handle, "127.0.0.1", 0, backlog=256)
    port = server.sockets[0].getsockname()[1]
    if len(sys.argv) > 3:
        with open(sys.argv[3] + ".tmp", "w") as f:
            f.write(f"{port}\n")
        import os
        os.rename(sys.argv[3] + ".tmp", sys.argv[3])
    else:
        print(port, flush=True)
    async with server:
        await server.serve_forever()


asyncio.run(main())
