#!/usr/bin/env python3
"""A small web site on 127.0.0.1 for taking screenshots of the window.

It answers like a search engine whose result pages have the layout of the
first engine of the selector (entries begin with '<table cellpadding=' and
their link follows '})" href='), and serves the linked pages: company contact
pages in code page 936, each with a few mobile numbers whose segments exist in
the number-segment database, so the window keeps them as rows.

  screenshot_site.py --db build/bin/pavix.px --port-file /tmp/port

GET /stats gives the number of contact pages served so far.
"""
import argparse
import hashlib
import os
import random
import sqlite3
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote_to_bytes, urlsplit

COMPANIES = ["华星", "恒通", "盛达", "联创", "金源", "宏远", "东方", "顺发", "瑞丰", "鼎信",
             "嘉禾", "天成", "永安", "新锐", "博远", "祥和"]
TRADES = ["装饰工程", "物流", "建材", "机械设备", "电子科技", "家具", "印刷包装", "汽车配件",
          "食品", "五金制品"]
LINKS_PER_RESULT_PAGE = 10
NUMBERS_PER_PAGE = 3


def usable_segments(db_path):
    """Seven-digit segments whose type is known, spread over the country."""
    connection = sqlite3.connect(f"file:{db_path}?mode=ro", uri=True)
    rows = connection.execute(
        "SELECT num FROM list WHERE lx <> '' AND lx <> '未知' AND sf <> '' AND num % 97 = 0").fetchall()
    connection.close()
    if not rows:
        raise SystemExit(f"no usable segment in {db_path}")
    return [str(row[0]) for row in rows]


class Site:
    def __init__(self, segments):
        self.segments = segments
        self.lock = threading.Lock()
        self.pages_served = 0

    def result_page(self, host, keyword, offset):
        entries = []
        for i in range(LINKS_PER_RESULT_PAGE):
            key = hashlib.md5(keyword + str(offset + i).encode()).hexdigest()[:10]
            trade = random.Random(key + "t").choice(TRADES)
            title = random.Random(key).choice(COMPANIES) + trade
            entries.append(
                f'<table cellpadding="0" cellspacing="0" class="result" id="{offset + i + 1}"><tr><td class=f>'
                f'<h3 class="t"><a onmousedown="return c({{\'fm\':\'as\',\'F\':\'7\'}})" '
                f'href="http://{host}/company/{key}.html" target="_blank">{title}有限公司 联系方式</a></h3>'
                f'<font size=-1>{title}有限公司，主营{trade}。</font>'
                f'</td></tr></table>\n')
        head = ('<html><head><meta http-equiv="content-type" content="text/html;charset=gb2312">'
                '<title>搜索结果</title></head><body><div id="wrapper">\n')
        return (head + "".join(entries) + "<p id=page>下一页</p></body></html>").encode("gbk")

    def contact_page(self, key):
        rng = random.Random(key)
        name = rng.choice(COMPANIES) + random.Random(key + "t").choice(TRADES) + "有限公司"
        lines = []
        for _ in range(NUMBERS_PER_PAGE):
            number = rng.choice(self.segments) + f"{rng.randrange(10000):04d}"
            person = rng.choice("王李张刘陈杨黄赵周吴") + rng.choice(["经理", "先生", "女士", "主任"])
            lines.append(f"<li>联系人：{person}　手机：{number}</li>")
        with self.lock:
            self.pages_served += 1
        return (f'<html><head><meta http-equiv="content-type" content="text/html;charset=gb2312">'
                f'<title>{name}</title></head><body><h1>{name}</h1><ul>{"".join(lines)}</ul>'
                f'<p>地址：工业园区{rng.randrange(1, 300)}号　电话：0{rng.randrange(10, 999)}-'
                f'{rng.randrange(10**7, 10**8)}</p></body></html>').encode("gbk")


def make_handler(site):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def do_GET(self):
            parts = urlsplit(self.path)
            if parts.path == "/s":
                # The keyword arrives as code page 936 bytes, raw or percent-encoded;
                # the server decoded the request line as Latin-1, which keeps every byte.
                fields = dict(p.partition("=")[::2] for p in parts.query.split("&"))
                keyword = unquote_to_bytes(fields.get("wd", "").encode("latin-1"))
                digits = "".join(c for c in fields.get("pn", "0") if c.isdigit())
                offset = int(digits or 0)
                body = site.result_page(self.headers.get("Host", "127.0.0.1"), keyword, offset)
            elif parts.path.startswith("/company/") and parts.path.endswith(".html"):
                body = site.contact_page(parts.path[len("/company/"):-len(".html")])
            elif parts.path == "/stats":
                with site.lock:
                    body = str(site.pages_served).encode()
            else:
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=gb2312")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    return Handler


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--db", required=True, help="the number-segment database pavix.px")
    parser.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (0: any free one)")
    parser.add_argument("--port-file", help="write the chosen port here once listening")
    args = parser.parse_args()

    site = Site(usable_segments(args.db))
    server = ThreadingHTTPServer(("127.0.0.1", args.port), make_handler(site))
    server.daemon_threads = True
    if args.port_file:
        with open(args.port_file + ".tmp", "w") as f:
            f.write(str(server.server_address[1]))
        os.replace(args.port_file + ".tmp", args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
