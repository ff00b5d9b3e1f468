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
The path "/refuse" answers the upgrade with 404 and the two-line body "line one\\nline two\\n".
Options: --cert FILE --key FILE serve TLS with that certificate chain.
"""
import asyncio
import http
import ssl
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
            if message == "close":
                await ws.close(1000, "bye")
                return
        await ws.send(message)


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
    async with websockets.serve(handler, "127.0.0.1", 0, ssl=context, max_size=None, compression=None,
                                subprotocols=["chat.v1", "chat.v2"], process_request=process_request) as server:
        print("PORT", server.sockets[0].getsockname()[1], flush=True)
        await asyncio.Future()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
