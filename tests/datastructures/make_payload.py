#!/usr/bin/env python3
"""Makes a receive-path fixture the way the game server does: JSON text, zlib, then Base64.

Prints the Base64 text of zlib.compress(argument as UTF-8)."""
import base64
import sys
import zlib

text = sys.argv[1].encode("utf-8")
sys.stdout.write(base64.b64encode(zlib.compress(text)).decode("ascii"))
