#!/usr/bin/env python3
"""The WebSocket peer of the network tests and benchmarks (Debian's python3-websockets).

Serves on 127.0.0.1 at a port the system picks and prints "PORT <n>" once it listens. Every
message is echoed back with its kind, except these text commands:
  "fragments:a|b|c"    one text message sent in the fragments a, b and c
  "binfragments:N:K"   one binary message of N bytes sent in K fragments
  "big:N"              one binary message of N bytes (byte i is i % 251)
  "burst:N"            N text messages "m0" to "m<N-1>", sent at once
  "ping:TEXT"          a ping carrying TEXT; once its pong is back, the text "pong received"
  "protocol"           the sub-protocol agreed for this connection ("" for none)
  "close"              a close frame with status 1000
  "empty"              an empty text message
The path "/refuse" answers the upgrade with 404 and the two-line body "line one\\nline two\\n".
Options: --cert FILE --key FILE serve TLS with that certificate chain.
--packets speaks the packet protocol of non-raw sockets instead: the handshake (greeting, the
client's answer, acceptance), then every packet's payload is a command:
  "two"    one binary message holding the packets "one" and "two"
  "split"  the packet "whole" and the first 5 bytes of the packet "tail" in one message, the
           rest of "tail" in the next
  "close"  a close frame with status 1000
"""
import asyncio
import http
import ssl
import struct
import sys

import websockets


def payload(n):
    return bytes(i % 251 for i in range(n))


async def handler(ws, path=None):
    async for message in ws:
        if isinstance(message, str):
            if message.startswith("fragments:"):
                await ws.send(message[len("fragments:"):].split("|"))
                continue
            if message.startswith("binfragments:"):
                n, k = (int(x) for x in message.split(":")[1:3])
                data = payload(n)
                step = max(1, (n + k - 1) // k)
                await ws.send([data[i:i + step] for i in range(0, n, step)])
                continue
            if message.startswith("big:"):
                await ws.send(payload(int(message[4:])))
                continue
            if message.startswith("burst:"):
                for i in range(int(message[6:])):
                    await ws.send("m%d" % i)
                continue
            if message.startswith("ping:"):
                waiter = await ws.ping(message[5:].encode())
                await waiter
                await ws.send("pong received")
                continue
            if message == "protocol":
                await ws.send(ws.subprotocol or "")
                continue
            if message == "empty":
                await ws.send("")
                continue
            if message == "close":
                await ws.close(1000, "bye")
                return
        await ws.send(message)


GREETING = b"Kestrune-Packet-1\x00"
ANSWER_WORDS = (0xCAFEBABE, 0xDEAFBEAD, 16)
ACCEPTANCE = struct.pack("<III", 0xDEADB00B, 0xF00DBEEB, 12)


def packet(payload):
    return struct.pack("<III", 0xDEADC0DE, 12, len(payload)) + payload


async def packet_handler(ws, path=None):
    await ws.send(GREETING)
    answer = await ws.recv()
    if len(answer) != 16 or struct.unpack("<III", answer[:12]) != ANSWER_WORDS:
        await ws.close(1002, "bad answer")
        return
    await ws.send(ACCEPTANCE)
    async for message in ws:
        command = message[12:] if isinstance(message, bytes) else message.encode()
        if command == b"two":
            await ws.send(packet(b"one") + packet(b"two"))
        elif command == b"split":
            tail = packet(b"tail")
            await ws.send(packet(b"whole") + tail[:5])
            await ws.send(tail[5:])
        elif command == b"close":
            await ws.close(1000, "bye")
            return


async def process_request(path, headers):
    if path == "/refuse":
        return http.HTTPStatus.NOT_FOUND, [], b"line one\nline two\n"
    return None


async def main():
    args = sys.argv[1:]
    context = None
    if "--cert" in args:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args[args.index("--cert") + 1], args[args.index("--key") + 1])
    serve = packet_handler if "--packets" in args else handler
    async with websockets.serve(serve, "127.0.0.1", 0, ssl=context, max_size=None, compression=None,
                                subprotocols=["chat.v1", "chat.v2"], process_request=process_request) as server:
        print("PORT", server.sockets[0].getsockname()[1], flush=True)
        await asyncio.Future()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
