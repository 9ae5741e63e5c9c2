#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into fuzz/corpus/<target>/.

The requests are written by hand after what Chromium sends for the server's
forms; the filter seeds are form bodies, visitor text and the shipped
templates; the settings seeds are sample Palaverix.INI and Palaverix.LNG
files. Run it again after changing a seed here; the files are kept in the
repository so that a fuzz run needs nothing but this folder.
"""
import pathlib
import shutil

HERE = pathlib.Path(__file__).resolve().parent
CORPUS = HERE / "corpus"

UA = ("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/120.0.0.0 Safari/537.36")


def chromium_get(path):
    return ("GET %s HTTP/1.1\r\n"
            "Host: 127.0.0.1:8001\r\n"
            "Connection: keep-alive\r\n"
            "Upgrade-Insecure-Requests: 1\r\n"
            "User-Agent: %s\r\n"
            "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,"
            "image/webp,image/apng,*/*;q=0.8\r\n"
            "Sec-Fetch-Site: none\r\n"
            "Sec-Fetch-Mode: navigate\r\n"
            "Accept-Encoding: gzip, deflate, br\r\n"
            "Accept-Language: en-US,en;q=0.9\r\n\r\n" % (path, UA)).encode()


def chromium_post(path, body, referer="/palaverix/"):
    body = body.encode() if isinstance(body, str) else body
    head = ("POST %s HTTP/1.1\r\n"
            "Host: 127.0.0.1:8001\r\n"
            "Connection: keep-alive\r\n"
            "Content-Length: %d\r\n"
            "Cache-Control: max-age=0\r\n"
            "Upgrade-Insecure-Requests: 1\r\n"
            "Origin: http://127.0.0.1:8001\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\n"
            "User-Agent: %s\r\n"
            "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
            "Sec-Fetch-Site: same-origin\r\n"
            "Sec-Fetch-Mode: navigate\r\n"
            "Referer: http://127.0.0.1:8001%s\r\n"
            "Accept-Encoding: gzip, deflate, br\r\n"
            "Accept-Language: en-US,en;q=0.9\r\n\r\n" % (path, len(body), UA, referer))
    return head.encode() + body


# Bodies as Chromium encodes the forms of the server's pages. $A, $B, $C are
# the UniqueIDs of the fuzz server's visitors, $a, $b public identifiers.
REQUESTS = {
    "get-login": chromium_get("/palaverix/"),
    "get-stats": chromium_get("/stats/"),
    "get-root": chromium_get("/"),
    "login": chromium_post("/USERLOGIN.X", "UserName=Dave+Smith"),
    "login-fields": chromium_post("/USERLOGIN.X", "UserName=J%C3%BCrgen&Age=33&City=K%C3%B6ln"),
    "enter-main": chromium_post("/Forum.X", "Message=X0000&UniqueID=$B", "/USERLOGIN.X"),
    "enter-locked": chromium_post("/Forum.X", "Message=X0002&UniqueID=$B&ForumPassword=secret",
                                  "/USERLOGIN.X"),
    "enter-locked-wrong": chromium_post("/Forum.X", "Message=X0002&UniqueID=$B&ForumPassword=Secret",
                                        "/USERLOGIN.X"),
    "chat": chromium_post("/Forum.X",
                          "UniqueID=$A&Message=Hi+there+%3Cb%3Ebold%3C%2Fb%3E+%26+50%25+off%21"
                          "&PRIVATELIST=", "/Forum.X"),
    "chat-listen": chromium_post("/Forum.X", "UniqueID=$A&Message=&PRIVATELIST=", "/Forum.X"),
    "chat-private-ignore": chromium_post("/Forum.X",
                                         "UniqueID=$C&Message=psst&PRIVATELIST=Q$a&XX$b=YES",
                                         "/Forum.X"),
    "chat-textarea": chromium_post("/Forum.X",
                                   "UniqueID=$A&Message=line+one%0D%0Aline+two&PRIVATELIST=",
                                   "/Forum.X"),
    "switch": chromium_post("/SwitchForum.X", "NewForum=1&UniqueID=$A", "/Forum.X"),
    "switch-none": chromium_post("/SwitchForum.X", "UniqueID=$A", "/Forum.X"),
    "show-previous": chromium_post("/SwitchForum.X", "UniqueID=$A&NewForum=000", "/Forum.X"),
    "leave": chromium_post("/SwitchForum.X", "UniqueID=$A&NewForum=LOGOUT", "/Forum.X"),
    "head": b"HEAD /palaverix/ HTTP/1.0\r\n\r\n",
    "no-space": b"GARBAGEGARBAGE\r\n\r\n",
    "short-body": b"POST /Forum.X HTTP/1.0\r\nContent-Length: 99999\r\n\r\nUniqueID=$A",
    "bare-lf": b"POST /Forum.X HTTP/1.0\nContent-Length: 10\n\nUniqueID=$A&Message=x",
}


def data_ops(request, socket=0, piece=255):
    """Kind-0 operations carrying `request` on serving socket 1 + socket."""
    out = bytearray()
    for at in range(0, len(request), piece):
        chunk = request[at:at + piece]
        out += bytes([socket << 3, len(chunk)]) + chunk
    return bytes(out)


SEND_COMPLETE = bytes([3])
SWEEP = bytes([5])
SWEEP_AT_YIELD = bytes([0x80 | 5])
CLOCK_31_AT_YIELD = bytes([0x80 | (2 << 5) | 4])
CLOCK_125 = bytes([(3 << 5) | 4])
PEER_CLOSE_AT_YIELD = bytes([0x80 | 2])
LOGIN_BURST = bytes([(3 << 5) | 6])
RESTART_AT_YIELD = bytes([0x80 | (2 << 5) | 7])


def crafted(template, payload=b"", pieces=(), socket=0, param=0):
    return (bytes([(param << 5) | (socket << 3) | 1, template, len(payload)]) + payload +
            bytes([len(pieces)]) + bytes(p - 1 for p in pieces))


def request_seeds():
    seeds = {}
    for name, req in REQUESTS.items():
        seeds[name] = b"\x00\x00" + data_ops(req) + SEND_COMPLETE
    # The same requests in small pieces, with events run at the yields.
    seeds["chat-pieces-sweep"] = (b"\x00\x00" + SWEEP_AT_YIELD +
                                  data_ops(REQUESTS["chat"], piece=7) + SEND_COMPLETE)
    seeds["switch-pieces-timeout"] = (b"\x00\x08" + CLOCK_31_AT_YIELD +
                                      data_ops(REQUESTS["switch"], piece=50) + SEND_COMPLETE)
    seeds["enter-peer-close"] = (b"\x00\x00" + PEER_CLOSE_AT_YIELD +
                                 data_ops(REQUESTS["enter-main"]))
    seeds["chat-restart"] = b"\x00\x00" + RESTART_AT_YIELD + data_ops(REQUESTS["chat"])
    seeds["full-house"] = (b"\x00\x00" + LOGIN_BURST + data_ops(REQUESTS["login"], socket=1) +
                           SEND_COMPLETE)
    seeds["two-sockets"] = (b"\x00\x00" + data_ops(REQUESTS["chat"][:200]) +
                            data_ops(REQUESTS["chat-private-ignore"], socket=1) +
                            data_ops(REQUESTS["chat"][200:]) + SWEEP + CLOCK_125 +
                            data_ops(REQUESTS["chat-listen"], socket=2))
    seeds["filters-on"] = (bytes([0x01 | 0x04 | 0x08, 0x40]) +
                           crafted(2, b"<b>x</b><img src=a.gif><font color=red>r</font>%3Cscript%3E",
                                   pieces=(10, 100, 3)))
    seeds["crafted-all"] = b"\x12\x21" + b"".join(
        crafted(t, b"x%41+y", pieces=(40,), socket=t % 4, param=t % 3) + SEND_COMPLETE
        for t in range(16))
    return seeds


FILTER_SEEDS = {
    "form-chat": b"UniqueID=Ab3dEf7h&Message=Hi+there+%3Cb%3Ebold%3C%2Fb%3E&PRIVATELIST=",
    "percent-edge": b"100%25+sure%2B%2541%ZZ%0D%0A%",
    "tags-mode1": b"<b>x</b><IMG SRC=a.gif><font color=red>r</font><img><FONT>x</FONT><<a>b>",
    "script": b"<script>alert(1)</script><SCRIPT SRC=//evil/x.js></SCRIPT>",
    "handlers": b"<img src=x onerror=alert(1)><b onmouseover='x'>b</b><a href=\"javascript:alert(1)\">a</a>",
    "schemes": (b"<a href=\"jav&#x09;ascript:x\">1</a><a href=\"&#106;avascript:x\">2</a>"
                b"<img src=\"data:image/png;base64,AAAA\"><a href=\"mailto:a@b\">m</a>"
                b"<a href=java&Tab;script:x>3</a><a href=/ok>ok</a>"),
    "breakout": b"</FORM></TABLE><!-- <script>x</script> --><?php x ?><!DOCTYPE x></b></div>",
    "unusual": b"<b`x=1>a</b><font color=red\"x>f</font><img src=a.gif/alt=x><p align=center/>p",
    "nesting": b"<ul><li>a<li>b</ul><dl><dt>t<dd>d</dl><h1>h<h2>i</h2><p>x<p>y<a href=/a>a<a href=/b>b",
    "unclosed": b"<b>bold <i>italic <font color=blue>blue <a href=/x>link",
    "angles": b"a < b > c <3 <<>> <",
    "binary": bytes(range(256)),
}

FORM_FIELD_SEEDS = {
    "uniqueid-last": b"\x00Message=X0000&UniqueID=Ab3dEf7h",
    "uniqueid-crlf": b"\x00Message=X0000&UniqueID=Ab3dEf7h\r\n",
    "message-lf": b"\x01UniqueID=Ab3dEf7h&Message=hello\n",
    "username-amp": b"\x02UserName=Tom & Jerry&Age=3",
    "name-at-end": b"\x03UniqueID=Ab3dEf7h&NewForum",
    "name-then-amp": b"\x04ForumPassword&UniqueID=Ab3dEf7h",
    "inside-other": b"\x01XMessage=a&Message=b",
    "custom-name": b"\x84CityUserName=x&City=Paris\r\n",
    "empty-value": b"\x00UniqueID=&Message=x",
}

INI_FULL = (
    "[Palaverix]\r\nLogSettings=0\r\nPortNumber=8001\r\nMaxMessages=25\r\nHTMLPath=\\templates\\\r\n"
    "LocalServerName=chat.example.org\r\nShowHostName= 1\r\nIdleLimit=120\r\nGMTAdjust=-0600\r\n"
    "ChatBox=1\r\nSocketCount=50\r\nFilterAllHTML=1\r\nNoFilterIMG=1\r\nNoFilterFONT=0\r\n"
    "[Forums]\r\nForumMax#000=020\r\nForumPassword#000=\r\n"
    "Forum#001=Second Forum\r\nForumMax#001=005\r\nForumPassword#001=\r\n"
    "Forum#002=Locked Forum\r\nForumMax#002=100\r\nForumPassword#002=secret word\r\n"
    "[LoginFields]\r\nLoginField#001=Age\r\nLoginField#002= City \r\n").encode()

INI_ODD = (
    "LogSettings=7\r\nMaxMessages=0\r\nIdleLimit=12abc\r\nSocketCount=0\r\nChatBox=3\r\n"
    "ShowHostName=-1\r\nFilterAllHTML=2.5\r\nNoFilterIMG=&H1\r\nForumMax#150=010\r\n"
    "ForumMax#-01=5\r\nForumPassword#abc=x\r\nForum#007=Seven\r\nForum#002=Two\r\n"
    "ForumMax#005=99999\r\nLoginField#\r\nPortNumber=  8080  \r\nIdleLimit=5\r\nMaxMessages=1e3\r\n"
    "Forum#003=no line end").encode()

LNG_FULL = "".join("%s=%s\r\n" % kv for kv in [
    ("PressChat", "Appuyez sur Chat"), ("Message", "Message :"), ("ChatButton", "Chat"),
    ("ListenButton", "Ecouter"), ("NoNewMessages", "Rien de neuf"), ("HasTimedOut", "...est parti"),
    ("IdleLength", "inactif depuis plus de"), ("Seconds", "secondes"), ("SexAge", "Sexe / Age :"),
    ("Idle", "inactif"), ("Welcome", "Bienvenue = welcome  "), ("NameRequired", "Nom :"),
    ("Gender", "Genre :"), ("Male", "Homme"), ("Female", "Femme"), ("NoGender", "-"),
    ("Age", "Age :"), ("ChooseForumButton", "Choisir"), ("TimedOut1", "Vous etes parti...("),
    ("TimedOut2", "Utilisez le"), ("TimedOut3", "formulaire."), ("UserNameMust", "Nom requis"),
    ("HasEntered", "...est entre"), ("EnterForumButton", "Entrer"), ("ForumName", "Forum"),
    ("UserCount", "Visiteurs"), ("MaxUsers", "Max"), ("Ignore", "Ignorer"), ("Private", "Prive"),
]).encode()

LNG_ODD = b"SexAge=first\r\nAge=second\r\nwelcome=lower\r\nFemale=F\r\nMale=M\r\nPrivate=last, no line end"


def settings_seeds():
    return {"ini-full": INI_FULL, "ini-odd": INI_ODD, "lng-full": LNG_FULL, "lng-odd": LNG_ODD,
            "ini-and-lng": INI_FULL + LNG_FULL, "empty": b""}


def console_raw(text, pieces=0):
    data = text.encode() if isinstance(text, str) else text
    assert len(data) < 256
    return bytes([0 | (pieces << 2), len(data)]) + data


def console_crafted(route, payload=b"", without_token=False):
    payload = payload.encode() if isinstance(payload, str) else payload
    return bytes([1 | ((7 if without_token else 0) << 2), route, len(payload)]) + payload


def expanded_length(body):
    """The length of a body once fuzz_console puts the tokens (64 digits)
    and the password in place of $S, $T, $K and $P."""
    return len(body.replace("$S", "s" * 64).replace("$T", "t" * 64).replace("$K", "k" * 64)
               .replace("$P", "fuzz password"))


def console_seeds():
    """Inputs of fuzz_console: the flags byte, then operations (see the
    layout at the top of fuzz/fuzz_console.cpp)."""
    signed_in = bytes([2])
    get = "GET /operator/ HTTP/1.1\r\nHost: 127.0.0.1:8002\r\n\r\n"
    sign_in_body = "csrf=$K&password=$P"
    sign_in = ("POST /operator/signin HTTP/1.1\r\nCookie: pvx_signin=$K\r\n"
               "Content-Length: %d\r\n\r\n%s" % (expanded_length(sign_in_body), sign_in_body))
    add_body = "csrf=$T&name=Chess"
    add = ("POST /operator/forums/add HTTP/1.1\r\nCookie: a=1; pvx_session=$S\r\n"
           "Content-Length: %d\r\n\r\n%s" % (expanded_length(add_body), add_body))
    return {
        "raw-get": bytes([0]) + console_raw(get),
        "raw-sign-in": bytes([0]) + console_raw(get) + console_raw(sign_in, 3),
        "raw-add-forum": signed_in + console_raw(add, 2),
        "every-page": signed_in + b"".join(console_crafted(r) for r in (0, 3, 7, 12, 14, 20)),
        "forums": signed_in + console_crafted(4, "name=Chess") + console_crafted(6, "forum=1&capacity=7&password=pw&name=Games")
                  + console_crafted(5, "forum=1&name=Games") + console_crafted(5, "forum=0"),
        "visitors": signed_in + console_crafted(8, "name=Alice") + console_crafted(9, "name=Alice&minutes=5")
                    + console_crafted(10, "address=10.9.9.9&hours=0") + console_crafted(11, "entry=1"),
        "post-and-settings": signed_in + console_crafted(13, "forum=0&message=%3Cb%3Ehi")
                             + console_crafted(15, "IdleLimit=77&ShowAllMessages=0&ShowAllMessages=1&SHUTDOWN=1")
                             + console_crafted(16, "name=Age") + console_crafted(17, "field=1")
                             + console_crafted(18),
        "without-token": signed_in + console_crafted(4, "name=Chess", True) + console_crafted(2, "", True),
        "idle-then-restart": signed_in + bytes([2 | (5 << 2)]) + console_crafted(0) + bytes([3 | (4 << 2)])
                             + console_crafted(19) + bytes([3]) + console_crafted(3),
        "failed-sign-ins": bytes([1 | 4]) + b"".join(console_crafted(1, "csrf=$K&password=wrong") for _ in range(6))
                           + bytes([3 | (4 << 2)]),
    }


def write(target, seeds):
    folder = CORPUS / target
    if folder.exists():
        shutil.rmtree(folder)
    folder.mkdir(parents=True)
    for name, data in seeds.items():
        (folder / name).write_bytes(data)


def targets():
    """The fuzz targets named in fuzz/targets.txt."""
    lines = (HERE / "targets.txt").read_text().splitlines()
    return [line.strip() for line in lines if line.strip() and not line.startswith("#")]


def main():
    seeds = {
        "fuzz_request": request_seeds,
        # The shipped templates seed fuzz_filter too: run.sh passes templates/
        # as a second seed folder rather than keeping copies here.
        "fuzz_filter": lambda: FILTER_SEEDS,
        "fuzz_form_fields": lambda: FORM_FIELD_SEEDS,
        "fuzz_settings": settings_seeds,
        "fuzz_console": console_seeds,
    }
    for target in targets():
        if target not in seeds:
            raise SystemExit("make_seeds.py: no seeds for %s, named in targets.txt" % target)
        write(target, seeds[target]())


if __name__ == "__main__":
    main()
