#!/usr/bin/python3
"""Stand-in web API and game server of the game, for tests and for trying the client locally.

The real servers are not part of this project. This one process speaks what the client
expects of them, on loopback only:

- the web API over plain HTTP ("Development" configuration): GET /online, POST /login,
  /register, /recover and /createCharacter, answered by HTTP status and a JSON body whose
  "Type" names the answer;
- the game server over WebSocket: the client's requests arrive as one JSON text per message;
  the server answers "Ping", "ReqChar" (the character, sent in chunked pieces of Base64 zlib
  data, then "World": an NPC, a monster, a drop, two decors, another player and the player's
  own record), brings the world up to date once with "WorldEntities" with the first Ping after
  "World", and plays a small default scenario (a monster that takes damage and dies). A
  "UseItem" uses up one item of its inventory slot and answers with "updateInv"; "UseItems",
  "EquipItem" and "UseSpell" are recorded only.

Tests script it through control paths on the web port:
  POST /__standin/answer  {"path", "status", "body" | "json", "close", "delay"}  answer the next
                          request to that path this way instead (a body that is not JSON, no
                          body, closing the connection without an answer, or after "delay"
                          seconds)
  POST /__standin/push    {"message", "chunked", "compressed", "pieceSize", "seq"}  send a
                          server message to every connected game client; further keys:
                          "messages" (several, their pieces sent in turn), "order" (the piece
                          numbers in the order to send them), "damage" ("base64" or "zlib": spoil
                          the joined text of compressed pieces), "flag" (the first character of
                          the joined text of compressed pieces, "1" by default), "seqValue" (the "seq" to give),
                          "raw" (texts sent unchanged, one message each), "binary" (raw texts
                          as binary frames), "textBytes" (hex texts sent as text frames byte for
                          byte, UTF-8 or not), "burst" ({"message", "count"}: many copies at once;
                          {"unfinished": true, "count", "pieceSize"}: first pieces under as many
                          keys, never completed); "wait": false answers at once and sends in the
                          background (pushes still go out one after another)
  POST /__standin/onaccount  a push body, sent to the client right after its next "ReqAccount"
  POST /__standin/character  {"character", "items", "itemCount", "spells"}  the next "ReqChar"
                          only: "character" members replace the player's record's, "items"
                          ({id: definition}) replace item definitions after the item list is
                          padded with plain items up to "itemCount", "spells" replaces the spells,
                          "message" members replace the answer's own (such as "taskCollection"
                          or "formulaVariation"), "without" lists members the player's record
                          leaves out, "messageWithout" members the answer leaves out
  POST /__standin/close   close every game connection
  POST /__standin/characters  {"names": [...]}  the characters every account has from now on
                          (the default is one, "Tester"); "/createCharacter" adds to them
  GET  /__standin/requests  every request recorded so far (HTTP and game), parsed, with times;
                          game requests also carry the message's text ("raw") and frame kind
                          ("binary"), HTTP ones the "Host" header ("host")

Usage: standin.py [--manifest game/manifest.json] [--web-port 0] [--game-port 0]
                  [--record requests.jsonl] [--tls-cert cert.pem --tls-key key.pem]
With --tls-cert and --tls-key the web API (and its control paths) speak HTTPS with that
certificate, as the real web API does outside the "Development" configuration.
Ports 0 let the system choose; the line "standin ready web=<port> game=<port>" on standard
output says that both servers listen.
"""

import argparse
import asyncio
import base64
import http.server
import json
import os
import re
import ssl
import sys
import threading
import time
import zlib

import websockets
from websockets.frames import OP_TEXT

VERSION = "4.1.5"
HOST = "127.0.0.1"


class Recorder:
    """Every request, parsed, in arrival order."""

    def __init__(self, path=None):
        self.lock = threading.Lock()
        self.items = []
        self.file = open(path, "a", encoding="utf-8") if path else None

    def add(self, via, kind, body, **extra):
        entry = dict({"at": time.time(), "via": via, "type": kind, "body": body}, **extra)
        with self.lock:
            self.items.append(entry)
            if self.file:
                self.file.write(json.dumps(entry) + "\n")
                self.file.flush()

    def all(self):
        with self.lock:
            return list(self.items)


class Game:
    """The content the servers hand out, taken from the game manifest."""

    def __init__(self, manifest_path):
        manifest = {}
        if manifest_path and os.path.exists(manifest_path):
            with open(manifest_path, encoding="utf-8") as f:
                manifest = json.load(f)
        self.version = manifest.get("game", {}).get("version", VERSION)
        self.items = manifest.get("items") or [{"name": "Item %d" % i, "kind": "misc"} for i in range(255)]
        self.spells = manifest.get("spells") or [{"name": "Spell %d" % i} for i in range(38)]
        self.rooms = [r["name"] for r in manifest.get("rooms", [])]
        names = [n for m in manifest.get("monsters", []) for n in m.get("names", [])]
        self.monster = "Rat" if "Rat" in names else (names[0] if names else "Rat")
        outfits = manifest.get("sprites", {}).get("outfits") or ["player"]
        self.outfit = outfits[0]

    def item_definitions(self):
        out = []
        for i, item in enumerate(self.items):
            kind = item.get("kind", "misc")
            out.append({
                "name": item.get("name", "Item %d" % i),
                "tags": [
                    {"id": kind, "rarity": 0, "points": 0, "type": "", "npc": "", "level": 1,
                     "vocation": 31, "val": 1},
                    {"id": "price", "npc": "", "val": 10 + i},
                ],
            })
        return out

    def spell_definitions(self):
        return [{"name": s.get("name", "Spell %d" % i), "minLevel": 1, "vocationAllow": 31,
                 "cost": 10, "action": {}} for i, s in enumerate(self.spells)]

    def account_row(self, account_id, name):
        return {"id": account_id, "name": name, "level": 8, "lastLogin": 0, "outfit": self.outfit,
                "feet": 0x404040, "legs": 0x806040, "body": 0x2040A0, "head": 0x804020}

    def character(self, entity_id, name):
        """The local player's record ("character" of ResChar)."""
        hotkeys = [-4] * 12
        hotkeys[0] = ["inv", 3, 5]
        hotkeys[1] = ["spells", 0, 1]
        return {
            "type": 1, "entityId": entity_id, "_id": "player-%d" % entity_id, "x": 10, "y": 10,
            "worldInd": 0, "visible": True, "name": name, "level": 8, "experience": 0,
            "vocation": 1, "hp": 100, "maxHp": 100, "mp": 50, "maxMp": 50, "moveSpeed": 1,
            "face": 6, "outfit": self.outfit, "outfits": [{"name": self.outfit, "available": True}],
            "feet_sprite_color": 0x404040, "legs_sprite_color": 0x806040,
            "body_sprite_color": 0x2040A0, "head_sprite_color": 0x804020,
            "pvp": {"enabled": 0, "timer": {"pvp": 0, "skullExpire": {}, "frags": []}},
            "partyId": None, "guild": -1, "guildInv": [],
            "inv": [{"id": 0, "amt": 100, "rarity": 0}, {"id": 3, "amt": 5, "rarity": 0}],
            "equip": [-4, -4, {"id": 1}, -4, -4, -4, -4, -4, -4],
            "hotkeys": hotkeys, "statusEffects": [], "ban": {"timer": 0, "reason": ""},
            "attributePoints": {"defense": 0, "attack": 0}, "currentAttributePoints": 0,
            "canChangeName": False, "factor": 0, "antilogout": 0,
            "currentTask": -1, "taskKills": -1, "taskPoints": 0,
            "dailyTasks": {str(k): {"toKill": -1, "type": "Easy", "killed": 0} for k in range(3)},
            "experienceBonus": 0, "bank": {"coins": 0, "deposited": 0}, "coins": 0,
            "premium": {"expires": 0},
            "promotions": {p: {"bought": False} for p in ("Advanced", "Superior", "Exalted")},
            "bless": [{"bought": False} for _ in range(5)],
            "skills": {k: {"level": 10, "tick": 0} for k in ("melee", "magic", "ranged", "shield")},
            "bonusSkills": {"melee": 0, "distance": 0, "magic": 0, "shielding": 0},
            "quests": [], "accessTeleport": [], "depot": [], "tradeShop": [],
        }

    def res_char(self, entity_id, name, custom=None):
        custom = custom or {}
        character = self.character(entity_id, name)
        character.update(custom.get("character") or {})
        for key in custom.get("without") or []:
            character.pop(key, None)
        items = self.item_definitions()
        for i in range(len(items), int(custom.get("itemCount") or 0)):
            items.append({"name": "Item %d" % i, "tags": [{"id": "misc", "val": 1}, {"id": "price", "npc": "", "val": 10}]})
        for key, definition in (custom.get("items") or {}).items():
            items[int(key)] = definition
        spells = custom.get("spells") or self.spell_definitions()
        message = {"Type": "ResChar", "character": character,
                   "taskCollection": [], "dailyTasks": [], "forgeItems": [],
                   "spells": spells, "items": items,
                   "maxAtrDefense": 100, "movementFactor": 1, "formulaVariation": 1, "timezone": 0}
        message.update(custom.get("message") or {})
        for key in custom.get("messageWithout") or []:
            message.pop(key, None)
        return message

    def other_player(self, entity_id, name):
        """Another player's record, as full as the local player's, at another tile."""
        record = self.character(entity_id, name)
        record.update({"x": 13, "y": 9, "face": 2})
        return record

    def world_entities(self, own_id):
        """The entities of world 0 around the player: one of each type, a blocking decor, and the
        local player's own record (which the client does not create twice)."""
        common = {"worldInd": 0, "visible": True}
        return [
            dict(common, type=2, entityId=100, x=14, y=10, name="Xenia", sprite="sprNpc"),
            dict(common, type=5, entityId=200, x=12, y=12, name=self.monster, hp=30, maxHp=30,
                 moveSpeed=1, face=6),
            dict(common, type=4, entityId=300, x=8, y=10, itemId=0, amount=10),
            dict(common, type=3, entityId=400, x=16, y=14,
                 properties={"sprite": "sprMwallRune", "animation": 0}, spawned=0, expires=0),
            dict(common, type=3, entityId=401, x=17, y=14,
                 properties={"sprite": "sprFireField", "animation": 0, "collision": True}, spawned=0, expires=0),
            self.other_player(500, "Other"),
            dict(self.character(own_id, "Tester")),
        ]

    def world(self, own_id=1):
        return {"Type": "World", "entities": self.world_entities(own_id)}

    def world_refresh(self, own_id=1):
        """"WorldEntities": the same entities with the monster hurt, and one entity that "World"
        did not have."""
        entities = self.world_entities(own_id)
        for e in entities:
            if e["entityId"] == 200:
                e["hp"] = 20
        entities.append({"worldInd": 0, "visible": True, "type": 5, "entityId": 201, "x": 6, "y": 12,
                         "name": self.monster, "hp": 30, "maxHp": 30, "moveSpeed": 1, "face": 6})
        return {"Type": "WorldEntities", "entities": entities}


class GameServer:
    """The WebSocket game server: one JSON text per message both ways."""

    def __init__(self, game, recorder):
        self.game = game
        self.recorder = recorder
        self.clients = set()
        self.loop = None
        self.seq = {}
        self.keys = 0
        self.monster_hp = {}
        self.on_account = []
        self.next_character = []
        self.push_lock = None

    async def send(self, ws, message, chunked=False, compressed=True, piece_size=4096, with_seq=True):
        """Sends one server message, as chunked pieces when asked (flag "1": Base64 of zlib)."""
        if not chunked:
            if with_seq:
                message = dict(message, seq=self.next_seq(ws))
            await ws.send(json.dumps(message))
            return
        for part in self.pieces(message, compressed, piece_size):
            if with_seq:
                part["seq"] = self.next_seq(ws)
            await ws.send(json.dumps(part))

    def pieces(self, message, compressed, piece_size, damage=None, flag="1"):
        """The chunked pieces of one message, in order ("flag": the first character of the joined
        text of compressed pieces)."""
        text = json.dumps(message)
        if compressed:
            packed = zlib.compress(text.encode("utf-8"))
            if damage == "zlib":
                # Valid Base64 of a stream whose deflate data is spoilt after its header.
                packed = packed[:2] + bytes(b ^ 0x5A for b in packed[2:])
            body = base64.b64encode(packed).decode("ascii")
            if damage == "base64":
                middle = len(body) // 2
                body = body[:middle] + "!" + body[middle + 1:]
            joined = flag + body
        else:
            joined = "0" + text
        self.keys += 1
        key = "k%d" % self.keys
        texts = [joined[i:i + piece_size] for i in range(0, len(joined), piece_size)] or [""]
        return [{"Type": "Chunked", "key": key, "subStr": piece, "i": n, "of": len(texts)}
                for n, piece in enumerate(texts, start=1)]

    async def send_spec(self, ws, spec):
        """Sends what a push body describes (see the control paths above)."""
        binary = bool(spec.get("binary"))
        for text in spec.get("raw", []):
            await ws.send(text.encode("utf-8") if binary else text)
        for hexed in spec.get("textBytes", []):
            # A text frame of exactly these bytes, UTF-8 or not.
            await ws.write_frame(True, OP_TEXT, bytes.fromhex(hexed))
        if spec.get("burst"):
            await self.send_burst(ws, spec["burst"])
        messages = spec.get("messages") or ([spec["message"]] if "message" in spec else [])
        if not messages:
            return
        with_seq = spec.get("seq", True)
        if not spec.get("chunked"):
            for message in messages:
                if "seqValue" in spec:
                    message = dict(message, seq=spec["seqValue"])
                    self.seq[ws] = spec["seqValue"]
                    await ws.send(json.dumps(message))
                else:
                    await self.send(ws, message, with_seq=with_seq)
            return
        lists = [self.pieces(m, spec.get("compressed", True), int(spec.get("pieceSize", 4096)), spec.get("damage"),
                             str(spec.get("flag", "1"))) for m in messages]
        if "order" in spec:
            lists = [[lists[0][n - 1] for n in spec["order"]]]
        longest = max(len(parts) for parts in lists)
        for n in range(longest):
            for parts in lists:
                if n < len(parts):
                    part = parts[n]
                    if with_seq:
                        part["seq"] = self.next_seq(ws)
                    await ws.send(json.dumps(part))

    async def send_burst(self, ws, burst):
        """Many messages at once: "count" copies of "message" (each with its "seq", and "n" set to
        its number when the message has an "n"), or "count" first pieces of chunked messages under
        as many keys that never complete ("unfinished", "pieceSize" characters each)."""
        count = int(burst.get("count", 0))
        if burst.get("unfinished"):
            piece = "0" + "x" * max(0, int(burst.get("pieceSize", 16)) - 1)
            for n in range(count):
                self.keys += 1
                await ws.send(json.dumps({"Type": "Chunked", "key": "u%d" % self.keys, "subStr": piece,
                                          "i": 1, "of": 2, "seq": self.next_seq(ws)}))
            return
        message = burst.get("message", {})
        for n in range(count):
            body = dict(message, seq=self.next_seq(ws))
            if "n" in message:
                body["n"] = n
            await ws.send(json.dumps(body))

    def next_seq(self, ws):
        value = self.seq.get(ws, -1) + 1
        self.seq[ws] = value
        return value

    async def handler(self, ws, path=None):
        self.clients.add(ws)
        state = {"entity": 1, "target": None, "world": False}
        try:
            async for raw in ws:
                text = raw.decode("utf-8", "replace") if isinstance(raw, bytes) else raw
                try:
                    request = json.loads(text)
                except ValueError:
                    self.recorder.add("game", "<not json>", text)
                    continue
                kind = request.get("Type") if isinstance(request, dict) else None
                self.recorder.add("game", kind, request, raw=text, binary=isinstance(raw, bytes))
                await self.answer(ws, kind, request, state)
        except websockets.ConnectionClosed:
            pass
        finally:
            self.clients.discard(ws)
            self.seq.pop(ws, None)

    async def answer(self, ws, kind, request, state):
        if kind == "Ping":
            await self.send(ws, {"Type": "Ping", "Time": request.get("Time")})
            # A second after "World" the client stands in the world's room: the server brings
            # its view of the world up to date once.
            if state["world"] == "sent":
                state["world"] = "refreshed"
                await self.send(ws, self.game.world_refresh(state["entity"]))
        elif kind == "ReqAccount":
            specs, self.on_account = self.on_account, []
            for spec in specs:
                await self.send_spec(ws, spec)
        elif kind == "ReqChar":
            name = request.get("character") or "Tester"
            custom = self.next_character.pop(0) if self.next_character else None
            message = self.game.res_char(state["entity"], name, custom)
            record = message.get("character")
            record = record if isinstance(record, dict) else {}
            state["inv"] = record.get("inv", [])
            state["equip"] = record.get("equip", [-4] * 9)
            await self.send(ws, message, chunked=True, piece_size=1024)
            await self.send(ws, self.game.world(state["entity"]))
            state["world"] = "sent"
        elif kind == "UseItem":
            inv = state.get("inv") or []
            slot = request.get("slotInd")
            if isinstance(slot, (int, float)) and 0 <= int(slot) < len(inv) and int(slot) == slot:
                stack = dict(inv[int(slot)])
                stack["amt"] = stack.get("amt", 1) - 1
                inv = inv[:int(slot)] + ([stack] if stack["amt"] > 0 else []) + inv[int(slot) + 1:]
                state["inv"] = inv
                await self.send(ws, {"Type": "Deltas", "deltas": [
                    {"event": "updateInv", "entityId": state["entity"], "inv": inv, "equip": state.get("equip", [])}]})
        elif kind == "AttackUpdate":
            state["target"] = request.get("id")
        elif kind == "Attack":
            target = request.get("id")
            hp = self.monster_hp.get(target, 30) - 10
            self.monster_hp[target] = hp
            deltas = [{"event": "damageEntity", "entityId": target, "damage": 10, "buff": False}]
            if hp <= 0:
                deltas.append({"event": "delete", "entityId": target})
                deltas.append({"event": "experienceGain", "entityId": state["entity"],
                               "experienceGain": 25, "worldInd": 0})
            await self.send(ws, {"Type": "Deltas", "deltas": deltas})

    async def push(self, spec):
        # One push after another: a push that waits for a slow client keeps the next one behind it.
        if self.push_lock is None:
            self.push_lock = asyncio.Lock()
        async with self.push_lock:
            for ws in list(self.clients):
                try:
                    await self.send_spec(ws, spec)
                except websockets.ConnectionClosed:
                    pass
            return len(self.clients)

    async def close_all(self):
        for ws in list(self.clients):
            await ws.close()


class WebApi(http.server.BaseHTTPRequestHandler):
    """The web API and the control paths."""

    protocol_version = "HTTP/1.1"
    server_version = "StandIn"
    game = None
    recorder = None
    game_server = None
    game_port = 0
    answers = {}
    answers_lock = threading.Lock()
    usernames = {"Tester"}
    characters = ["Tester"]
    characters_lock = threading.Lock()

    def log_message(self, fmt, *args):
        pass

    def setup(self):
        if isinstance(self.request, ssl.SSLSocket):
            self.request.do_handshake()
        super().setup()

    def body_json(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length > 0 else b""
        if not raw:
            return raw, None
        try:
            return raw, json.loads(raw.decode("utf-8"))
        except ValueError:
            return raw, None

    def reply(self, status, body):
        data = body if isinstance(body, bytes) else json.dumps(body).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def scripted(self, path):
        with WebApi.answers_lock:
            queue = WebApi.answers.get(path)
            return queue.pop(0) if queue else None

    def handle_scripted(self, answer):
        if answer.get("delay"):
            time.sleep(float(answer["delay"]))
        if answer.get("close"):
            self.close_connection = True
            self.connection.shutdown(2)
            return
        body = answer.get("body")
        if body is None and "json" in answer:
            body = json.dumps(answer["json"])
        self.reply(int(answer.get("status", 200)), (body or "").encode("utf-8"))

    def do_GET(self):
        if self.path == "/__standin/requests":
            self.reply(200, self.recorder.all())
            return
        self.recorder.add("http", "GET " + self.path, None, host=self.headers.get("Host"))
        answer = self.scripted(self.path)
        if answer:
            self.handle_scripted(answer)
        elif self.path == "/online":
            online = max(1, len(self.game_server.clients))
            self.reply(200, {"Type": "online", "online": online, "version": self.game.version})
        else:
            self.reply(404, {"Type": "NotFound"})

    def do_POST(self):
        raw, body = self.body_json()
        if self.path.startswith("/__standin/"):
            # A control body that is no JSON is refused: the test that sent it would else go on
            # as though its push or answer had been made.
            if raw and body is None:
                self.reply(400, {"Type": "NotJson"})
                return
            self.control(self.path, body or {})
            return
        self.recorder.add("http", "POST " + self.path,
                          body if body is not None else raw.decode("utf-8", "replace"),
                          host=self.headers.get("Host"))
        answer = self.scripted(self.path)
        if answer:
            self.handle_scripted(answer)
            return
        handler = {"/login": self.login, "/register": self.register, "/recover": self.recover,
                   "/createCharacter": self.create_character}.get(self.path)
        if not handler:
            self.reply(404, {"Type": "NotFound"})
        elif not isinstance(body, dict):
            self.reply(400, {"Type": "MissingBody"})
        else:
            handler(body)

    # The default scenario accepts any e-mail and password, with a few reserved ones for the
    # other answers: password "wrong", e-mails beginning "unverified" or "banned".
    def login(self, body):
        user = body.get("E") or body.get("U")
        password = body.get("P")
        if not user or not password:
            self.reply(400, {"Type": "MissingBody"})
        elif "V" in body and body.get("V") != self.game.version:
            self.reply(200, {"Type": "WrongVersion"})
        elif password == "wrong":
            self.reply(401, {"Type": "WrongCredential"})
        elif str(user).startswith("unverified"):
            self.reply(401, {"Type": "NotVerified"})
        elif str(user).startswith("banned"):
            self.reply(200, {"Type": "CharacterBanned", "reason": "stand-in ban",
                             "time": int(time.time() * 1000) + 3600 * 1000})
        else:
            with WebApi.characters_lock:
                rows = [self.game.account_row(1, name) for name in WebApi.characters]
            self.reply(200, {"Type": "GotAccount", "accountId": rows, "lobbyPort": self.game_port})

    def register(self, body):
        email, user, password = body.get("E"), body.get("U"), body.get("P")
        if not email or not user or not password:
            self.reply(400, {"Type": "MissingBody"})
        elif not re.fullmatch(r"[A-Z][A-Za-z]{2,9}", str(user)):
            self.reply(402, {"Type": "WrongRegUsrName"})
        elif " " in str(email) or "@" not in str(email):
            self.reply(403, {"Type": "WrongRegUsrEmail"})
        elif user in WebApi.usernames:
            self.reply(409, {"Type": "UsernameExists"})
        else:
            WebApi.usernames.add(user)
            self.reply(200, {"Type": "CreationSuccess"})

    def recover(self, body):
        if not body.get("E"):
            self.reply(400, {"Type": "MissingBody"})
        else:
            self.reply(200, {"Type": "PasswordReset"})

    def create_character(self, body):
        name = body.get("createdCharacter")
        if not name or "accountId" not in body:
            self.reply(400, {"Type": "MissingBody"})
        elif len(str(name)) > 38 or not re.fullmatch(r"[A-Z][A-Za-z]{2,37}", str(name)):
            self.reply(402, {"Type": "WrongRegUsrName"})
        elif name in WebApi.usernames:
            self.reply(409, {"Type": "UsernameExists"})
        else:
            WebApi.usernames.add(name)
            with WebApi.characters_lock:
                WebApi.characters.append(name)
            self.reply(200, {"Type": "CreationCharacterSuccess"})

    def control(self, path, body):
        if path == "/__standin/answer":
            with WebApi.answers_lock:
                WebApi.answers.setdefault(body.get("path", "/"), []).append(body)
            self.reply(200, {"queued": True})
        elif path == "/__standin/push":
            future = asyncio.run_coroutine_threadsafe(self.game_server.push(body), self.game_server.loop)
            if body.get("wait", True) is False:
                # Sent in the background: a client that reads slower than the push writes holds
                # it back, and the caller goes on running that client's frames.
                self.reply(200, {"sent": "started"})
                return
            # A burst of tens of thousands of messages takes a while to write.
            self.reply(200, {"sent": future.result(120)})
        elif path == "/__standin/onaccount":
            async def queue():
                self.game_server.on_account.append(body)
            asyncio.run_coroutine_threadsafe(queue(), self.game_server.loop).result(10)
            self.reply(200, {"queued": True})
        elif path == "/__standin/characters":
            names = body.get("names")
            if not isinstance(names, list) or not all(isinstance(n, str) for n in names):
                self.reply(400, {"Type": "MissingBody"})
                return
            with WebApi.characters_lock:
                WebApi.characters = list(names)
                WebApi.usernames.update(names)
            self.reply(200, {"characters": names})
        elif path == "/__standin/character":
            async def queue():
                self.game_server.next_character.append(body)
            asyncio.run_coroutine_threadsafe(queue(), self.game_server.loop).result(10)
            self.reply(200, {"queued": True})
        elif path == "/__standin/close":
            asyncio.run_coroutine_threadsafe(self.game_server.close_all(), self.game_server.loop).result(10)
            self.reply(200, {"closed": True})
        else:
            self.reply(404, {"Type": "NotFound"})


async def main_async(args):
    recorder = Recorder(args.record)
    game = Game(args.manifest)
    server = GameServer(game, recorder)
    server.loop = asyncio.get_running_loop()
    ws_server = await websockets.serve(server.handler, HOST, args.game_port, max_size=None)
    game_port = ws_server.sockets[0].getsockname()[1]

    WebApi.game = game
    WebApi.recorder = recorder
    WebApi.game_server = server
    WebApi.game_port = game_port
    httpd = http.server.ThreadingHTTPServer((HOST, args.web_port), WebApi)
    httpd.daemon_threads = True
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        # The handshake runs in the request's own thread: a client that refuses the certificate
        # holds up no other request.
        httpd.socket = context.wrap_socket(httpd.socket, server_side=True, do_handshake_on_connect=False)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    print("standin ready web=%d game=%d" % (httpd.server_address[1], game_port), flush=True)
    try:
        await asyncio.Future()
    finally:
        httpd.shutdown()
        ws_server.close()


def main():
    default_manifest = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "game", "manifest.json")
    parser = argparse.ArgumentParser(description="Stand-in web API and game server (loopback only).")
    parser.add_argument("--manifest", default=default_manifest)
    parser.add_argument("--web-port", type=int, default=0)
    parser.add_argument("--game-port", type=int, default=0)
    parser.add_argument("--record", default=None)
    parser.add_argument("--tls-cert", default=None)
    parser.add_argument("--tls-key", default=None)
    args = parser.parse_args()
    try:
        asyncio.run(main_async(args))
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
