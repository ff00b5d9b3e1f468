"""The stand-in web API and game server, driven directly by an HTTP and a WebSocket client.

Runs on the system Python (Debian's python3-websockets). The stand-in listens on ports the
system chooses, on 127.0.0.1 only.
"""

import asyncio
import base64
import json
import os
import subprocess
import sys
import time
import unittest
import urllib.error
import urllib.request
import zlib

import websockets

SOURCE = os.environ.get("ZK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
STANDIN = os.path.join(SOURCE, "tools", "standin", "standin.py")
MANIFEST = os.path.join(SOURCE, "game", "manifest.json")


class StandIn:
    def __enter__(self):
        self.process = subprocess.Popen([sys.executable, STANDIN, "--manifest", MANIFEST],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()  # the ready sign, or end of output on failure
        if not line.startswith("standin ready"):
            self.process.kill()
            raise RuntimeError("stand-in did not start: %r %s" % (line, self.process.stderr.read()))
        fields = dict(part.split("=") for part in line.split()[2:])
        self.web = int(fields["web"])
        self.game = int(fields["game"])
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(timeout=10)

    def http(self, method, path, body=None, raw=None):
        data = raw if raw is not None else (json.dumps(body).encode() if body is not None else None)
        request = urllib.request.Request("http://127.0.0.1:%d%s" % (self.web, path), data=data, method=method,
                                         headers={"Content-Type": "application/json", "Host": "api.example"})
        try:
            with urllib.request.urlopen(request, timeout=10) as answer:
                return answer.status, answer.read().decode()
        except urllib.error.HTTPError as error:
            return error.code, error.read().decode()

    def json(self, method, path, body=None):
        status, text = self.http(method, path, body)
        return status, json.loads(text)


async def receive_complete(ws, timeout=10):
    """One complete server message: plain, or joined from its chunked pieces."""
    pieces = {}
    while True:
        message = json.loads(await asyncio.wait_for(ws.recv(), timeout))
        if message.get("Type") != "Chunked":
            return message, [message]
        pieces.setdefault(message["key"], []).append(message)
        if message["i"] == message["of"]:
            parts = pieces.pop(message["key"])
            joined = "".join(p["subStr"] for p in parts)
            body = joined[1:]
            if joined[0] == "1":
                body = zlib.decompress(base64.b64decode(body)).decode()
            return json.loads(body), parts


class WebApiTest(unittest.TestCase):
    def test_answers_by_status_and_type(self):
        with StandIn() as s:
            status, online = s.json("GET", "/online")
            self.assertEqual((status, online["Type"], online["version"]), (200, "online", "4.1.5"))
            cases = [
                ("login", "/login", {"E": "a@b.example", "P": "secret", "V": "4.1.5"}, 200, "GotAccount"),
                ("login_by_user_name", "/login", {"U": "Tester", "P": "secret"}, 200, "GotAccount"),
                ("wrong_password", "/login", {"E": "a@b.example", "P": "wrong", "V": "4.1.5"}, 401, "WrongCredential"),
                ("not_verified", "/login", {"E": "unverified@b.example", "P": "x", "V": "4.1.5"}, 401, "NotVerified"),
                ("old_client", "/login", {"E": "a@b.example", "P": "x", "V": "4.0.0"}, 200, "WrongVersion"),
                ("banned", "/login", {"E": "banned@b.example", "P": "x", "V": "4.1.5"}, 200, "CharacterBanned"),
                ("empty_fields", "/login", {"E": "", "P": ""}, 400, "MissingBody"),
                ("register", "/register", {"E": "n@b.example", "U": "Newbie", "P": "x"}, 200, "CreationSuccess"),
                ("register_taken", "/register", {"E": "n@b.example", "U": "Tester", "P": "x"}, 409, "UsernameExists"),
                ("register_bad_name", "/register", {"E": "n@b.example", "U": "no", "P": "x"}, 402, "WrongRegUsrName"),
                ("register_bad_email", "/register", {"E": "n b", "U": "Another", "P": "x"}, 403, "WrongRegUsrEmail"),
                ("recover", "/recover", {"E": "a@b.example"}, 200, "PasswordReset"),
                ("create_character", "/createCharacter", {"createdCharacter": "Heroine", "accountId": 1}, 200,
                 "CreationCharacterSuccess"),
                ("create_long_name", "/createCharacter", {"createdCharacter": "A" + "b" * 40, "accountId": 1}, 402,
                 "WrongRegUsrName"),
            ]
            for name, path, body, status, kind in cases:
                with self.subTest(name):
                    got_status, answer = s.json("POST", path, body)
                    self.assertEqual((got_status, answer["Type"]), (status, kind))
            status, text = s.http("POST", "/login", raw=b"")
            self.assertEqual((status, json.loads(text)["Type"]), (400, "MissingBody"))

            # The account: one row with what the character list reads, and the game server's port.
            _, account = s.json("POST", "/login", {"E": "a@b.example", "P": "x", "V": "4.1.5"})
            self.assertEqual(account["lobbyPort"], s.game)
            row = account["accountId"][0]
            for key in ("id", "name", "level", "lastLogin", "outfit", "feet", "legs", "body", "head"):
                self.assertIn(key, row)

    def test_scripted_faults_answer_the_next_request_only(self):
        with StandIn() as s:
            s.json("POST", "/__standin/answer", {"path": "/online", "status": 502, "body": "down"})
            s.json("POST", "/__standin/answer", {"path": "/online", "status": 200, "body": "not json"})
            self.assertEqual(s.http("GET", "/online"), (502, "down"))
            self.assertEqual(s.http("GET", "/online"), (200, "not json"))
            self.assertEqual(s.json("GET", "/online")[1]["Type"], "online")
            # Closing without an answer.
            s.json("POST", "/__standin/answer", {"path": "/login", "close": True})
            with self.assertRaises(Exception):
                s.http("POST", "/login", {"E": "a", "P": "b"})
            # Requests are recorded, parsed.
            status, recorded = s.json("GET", "/__standin/requests")
            kinds = [r["type"] for r in recorded]
            self.assertEqual(kinds.count("GET /online"), 3)
            self.assertIn({"E": "a", "P": "b"}, [r["body"] for r in recorded if r["type"] == "POST /login"])


class GameServerTest(unittest.TestCase):
    def test_session_from_account_to_world(self):
        with StandIn() as s:
            asyncio.run(self.session(s))

    async def session(self, s):
        async with websockets.connect("ws://127.0.0.1:%d" % s.game) as ws:
            await ws.send(json.dumps({"Type": "ReqAccount", "accountId": [{"id": 1}], "version": "4.1.5"}).encode())
            await ws.send(json.dumps({"Type": "Ping", "Time": 1234.5}).encode())
            ping, parts = await receive_complete(ws)
            self.assertEqual(ping, {"Type": "Ping", "Time": 1234.5, "seq": 0})

            await ws.send(json.dumps({"Type": "ReqChar", "character": "Tester", "version": "4.1.5"}).encode())
            res_char, parts = await receive_complete(ws)
            self.assertEqual(res_char["Type"], "ResChar")
            self.assertGreater(len(parts), 1, "the character arrives in several pieces")
            self.assertEqual([p["seq"] for p in parts], list(range(1, 1 + len(parts))))
            self.assertGreaterEqual(len(res_char["items"]), 255)
            self.assertGreaterEqual(len(res_char["spells"]), 38)
            for item in res_char["items"]:
                self.assertEqual(len(item["tags"]), 2)
            character = res_char["character"]
            self.assertEqual(len(character["hotkeys"]), 12)
            self.assertEqual(len(character["equip"]), 9)
            self.assertEqual(character["name"], "Tester")
            self.assertIsNone(character["partyId"])
            self.assertEqual(character["attributePoints"], {"defense": 0, "attack": 0})

            world, _ = await receive_complete(ws)
            self.assertEqual(world["Type"], "World")
            self.assertEqual(world["seq"], len(parts) + 1)
            types = sorted(e["type"] for e in world["entities"])
            self.assertEqual(types, [1, 1, 2, 3, 3, 4, 5])
            ids = [e["entityId"] for e in world["entities"]]
            self.assertEqual(len(set(ids)), len(ids))
            self.assertIn(character["entityId"], ids, "the player's own record comes with the world")
            monster = next(e for e in world["entities"] if e["type"] == 5)

            # The first Ping after "World" brings the world up to date, once.
            for _ in range(2):
                await ws.send(json.dumps({"Type": "Ping", "Time": 1}).encode())
            echo, _ = await receive_complete(ws)
            refresh, _ = await receive_complete(ws)
            echo2, _ = await receive_complete(ws)
            self.assertEqual((echo["Type"], refresh["Type"], echo2["Type"]), ("Ping", "WorldEntities", "Ping"))
            hurt = next(e for e in refresh["entities"] if e["entityId"] == monster["entityId"])
            self.assertLess(hurt["hp"], monster["hp"])
            self.assertEqual(len(refresh["entities"]), len(world["entities"]) + 1)

            # Three hits kill the monster: damage, then delete and experience.
            for hit in range(3):
                await ws.send(json.dumps({"Type": "Attack", "id": monster["entityId"]}).encode())
                deltas, _ = await receive_complete(ws)
                events = [d["event"] for d in deltas["deltas"]]
                self.assertEqual(events[0], "damageEntity")
            self.assertEqual(events, ["damageEntity", "delete", "experienceGain"])

            # A message pushed through the control path, plain and uncompressed-chunked.
            for body in ({"message": {"Type": "Deltas", "deltas": []}},
                         {"message": {"Type": "Deltas", "deltas": []}, "chunked": True, "compressed": False,
                          "pieceSize": 8}):
                status, sent = s.json("POST", "/__standin/push", body)
                self.assertEqual(sent["sent"], 1)
                pushed, pieces = await receive_complete(ws)
                self.assertEqual(pushed["Type"], "Deltas")
            self.assertGreater(len(pieces), 1)

        status, recorded = s.json("GET", "/__standin/requests")
        game = [(r["type"], r["body"]) for r in recorded if r["via"] == "game"]
        self.assertEqual(game[0], ("ReqAccount", {"Type": "ReqAccount", "accountId": [{"id": 1}], "version": "4.1.5"}))
        self.assertEqual([t for t, _ in game][:5], ["ReqAccount", "Ping", "ReqChar", "Ping", "Ping"])
        self.assertEqual([t for t, _ in game].count("Attack"), 3)


if __name__ == "__main__":
    unittest.main()
