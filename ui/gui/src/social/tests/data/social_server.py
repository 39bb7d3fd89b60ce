#!/usr/bin/env python3
"""Plays the two sharing services over HTTPS on 127.0.0.1 for the tests: checks every OAuth 1.0a
signature, hands out tokens, serves the sign-in pages and takes uploads. Prints its port, then
one JSON line per request on stdout. Usage: social_server.py CERT KEY MODE"""
import base64, hashlib, hmac, json, os, ssl, sys, threading, time, urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CERT, KEY, MODE = sys.argv[1], sys.argv[2], sys.argv[3]
CONSUMER_KEY, CONSUMER_SECRET = "testconsumerkey", "testconsumersecret"
APP_ID, APP_SECRET = "123456789012345", "0123456789abcdef0123456789abcdef"
secrets = {"": ""}   # token -> secret
access = set()


def enc(s):
    return urllib.parse.quote(s, safe="-._~")


def log(**kw):
    print(json.dumps(kw), flush=True)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def reply(self, code, body, ctype="application/json", extra=None):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)

    def body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def oauth_ok(self, method, path, query, form):
        """True when the Authorization header carries a valid signature; returns its params."""
        h = self.headers.get("Authorization", "")
        if not h.startswith("OAuth "):
            return False, {}
        params = {}
        for part in h[6:].split(", "):
            k, _, v = part.partition("=")
            params[urllib.parse.unquote(k)] = urllib.parse.unquote(v.strip('"'))
        sig = params.pop("oauth_signature", "")
        pairs = [(enc(k), enc(v)) for k, v in list(query) + list(form) + list(params.items())]
        pairs.sort()
        base = "&".join([method, enc("https://127.0.0.1:%d%s" % (self.server.server_port, path)),
                         enc("&".join("%s=%s" % p for p in pairs))])
        token = params.get("oauth_token", "")
        key = enc(CONSUMER_SECRET) + "&" + enc(secrets.get(token, "?"))
        want = base64.b64encode(hmac.new(key.encode(), base.encode(), hashlib.sha1).digest()).decode()
        ok = (want == sig and params.get("oauth_consumer_key") == CONSUMER_KEY and MODE != "bad-signature"
              and token in secrets)
        return ok, params

    def do_GET(self):
        u = urllib.parse.urlsplit(self.path)
        q = urllib.parse.parse_qsl(u.query, keep_blank_values=True)
        qd = dict(q)
        if u.path == "/1.1/account/verify_credentials.json":
            ok, p = self.oauth_ok("GET", u.path, q, [])
            good = ok and p.get("oauth_token") in access
            log(step="verify", ok=good)
            return self.reply(200 if good else 401, "{}")
        if u.path == "/oauth/authenticate":
            log(step="signin_page", token=qd.get("oauth_token", ""))
            return self.reply(200, "<html><body><p>Sign in</p></body></html>", "text/html")
        if u.path == "/dialog/oauth":
            log(step="facebook_dialog", query=qd)
            if MODE == "never-redirect":
                return self.reply(200, "<html><body><p>Waiting</p></body></html>", "text/html")
            target = qd.get("redirect_uri", "")
            if MODE == "deny":
                target += "?error=access_denied#access_token=nope"
            else:
                target += "#access_token=fbtoken1&expires_in=3600"
            page = "<html><head><script>setTimeout(function(){location.href=%s;}, 50);</script></head>" \
                   "<body><p>Signing in</p></body></html>" % json.dumps(target)
            return self.reply(200, page, "text/html")
        if u.path == "/connect/login_success.html":
            log(step="facebook_redirect_page")
            return self.reply(200, "<html><body>Success</body></html>", "text/html")
        if u.path == "/debug_token":
            good = qd.get("input_token") == "fbtoken1" and qd.get("access_token") == APP_ID + "|" + APP_SECRET
            log(step="debug_token", ok=good)
            if MODE == "not-json":
                return self.reply(200, "this is no json")
            return self.reply(200 if good else 400, json.dumps({"data": {"user_id": "42", "is_valid": good}}))
        if u.path == "/42/permissions":
            log(step="permissions")
            return self.reply(200, json.dumps({"data": [{"permission": "publish_actions", "status": "granted"}]}))
        log(step="unknown", path=u.path)
        return self.reply(404, "{}")

    def do_POST(self):
        u = urllib.parse.urlsplit(self.path)
        q = urllib.parse.parse_qsl(u.query, keep_blank_values=True)
        ctype = self.headers.get("Content-Type", "")
        if u.path in ("/1.1/statuses/update_with_media.json", "/42/photos/"):
            return self.upload(u.path, q, ctype)
        raw = self.body()
        form = urllib.parse.parse_qsl(raw.decode(), keep_blank_values=True)
        if u.path == "/oauth/request_token/":
            ok, p = self.oauth_ok("POST", u.path, q, form)
            log(step="request_token", ok=ok, has_token="oauth_token" in p, callback=p.get("oauth_callback", ""))
            if not ok:
                return self.reply(401, "bad signature", "text/plain")
            if MODE == "not-json":
                return self.reply(200, "<html>not a token</html>", "text/html")
            secrets["reqtok1"] = "reqsecret1"
            return self.reply(200, "oauth_token=reqtok1&oauth_token_secret=reqsecret1&oauth_callback_confirmed=true",
                              "text/plain")
        if u.path == "/oauth/access_token":
            ok, p = self.oauth_ok("POST", u.path, q, form)
            verifier = dict(form).get("oauth_verifier")
            good = ok and p.get("oauth_token") == "reqtok1" and verifier == "verifier-reqtok1"
            log(step="access_token", ok=good)
            if not good:
                return self.reply(401, "no", "text/plain")
            secrets["acctok1"] = "accsecret1"
            access.add("acctok1")
            return self.reply(200, "oauth_token=acctok1&oauth_token_secret=accsecret1&user_id=7", "text/plain")
        log(step="unknown", path=u.path)
        return self.reply(404, "{}")

    def upload(self, path, q, ctype):
        n = int(self.headers.get("Content-Length") or 0)
        if MODE == "slow-upload":
            # Takes the picture slowly (a few KB over half a minute or more), so the test
            # can cancel while it travels even on a loaded machine.
            got = 0
            while got < n:
                chunk = self.rfile.read(min(64, n - got))
                if not chunk:
                    break
                got += len(chunk)
                time.sleep(1.0)
            return self.reply(200, "{}")
        if MODE == "close-mid-upload":
            self.rfile.read(min(n, 64))
            log(step="upload_closed")
            self.close_connection = True
            self.connection.shutdown(2)
            return
        raw = self.rfile.read(n)
        parts = {}
        boundary = ctype.split("boundary=")[-1].encode()
        for chunk in raw.split(b"--" + boundary):
            head, _, data = chunk.partition(b"\r\n\r\n")
            if b'name="' not in head:
                continue
            name = head.split(b'name="')[1].split(b'"')[0].decode()
            parts[name] = data[:-2]
        names = [k for k in parts]
        if path.startswith("/1.1/"):
            ok, _ = self.oauth_ok("POST", path, q, [])
            picture = parts.get("media[]", b"")
            log(step="upload", ok=ok, parts=names, status=parts.get("status", b"").decode(),
                picture_bytes=len(picture), png=picture[:4] == b"\x89PNG", jpeg=picture[:2] == b"\xff\xd8")
            if not ok:
                return self.reply(401, "{}")
            if MODE == "upload-201":
                return self.reply(201, "{}")
            if MODE == "upload-not-json":
                return self.reply(200, "<html>surprise</html>", "text/html")
            link = "https://twitter.example/zorvane/status/1001"
            return self.reply(200, json.dumps({"entities": {"media": [{"expanded_url": link}]}}))
        picture = parts.get("source", b"")
        log(step="facebook_upload", parts=names, message=parts.get("message", b"").decode(),
            token=parts.get("access_token", b"").decode(), picture_bytes=len(picture))
        return self.reply(200, json.dumps({"id": "555"}))


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(CERT, KEY)
server.socket = ctx.wrap_socket(server.socket, server_side=True)
print(server.server_port, flush=True)


def watch_parent():
    # The test holds our standard input open; when it ends, however it ends, so do we.
    sys.stdin.read()
    os._exit(0)


threading.Thread(target=watch_parent, daemon=True).start()
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
