#!/usr/bin/env python3
"""Our import beside notmuch on the same corpus, both as messages per CPU-second.

Starts dorv-fake-providers, writes its Gmail mailbox as a Maildir (multipart/alternative where the fake
message has both bodies), times `notmuch new` over it (CPU of the child process), runs
sync_import_bench's Gmail backfill over the same mailbox, and prints both rates and their ratio, for
each mailbox size in turn.

Usage: bench/sync_vs_notmuch.py [BUILD_DIR] [MESSAGES...]   (defaults: build 5000 100000)
"""
import base64
import concurrent.futures
import email.message
import email.utils
import json
import os
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def http(url, token=None, body=None):
    req = urllib.request.Request(url, data=body)
    if token:
        req.add_header("Authorization", "Bearer " + token)
    if body is not None:
        req.add_header("Content-Type", "application/json")
    with urllib.request.urlopen(req, timeout=30) as r:
        return json.loads(r.read())


def part_text(part, wanted):
    if part.get("mimeType", "").startswith(wanted) and part.get("body", {}).get("data"):
        data = part["body"]["data"]
        return base64.urlsafe_b64decode(data + "=" * (-len(data) % 4)).decode("utf-8")
    for sub in part.get("parts", []):
        found = part_text(sub, wanted)
        if found is not None:
            return found
    return None


def to_mime(full):
    headers = {h["name"]: h["value"] for h in full.get("payload", {}).get("headers", [])}
    msg = email.message.EmailMessage()
    for name in ("From", "To", "Subject", "x-dorv-uuid"):
        if name in headers:
            msg[name] = " ".join(headers[name].splitlines())
    msg["Message-ID"] = "<%s@fake.test>" % full["id"]
    msg["Date"] = email.utils.formatdate(int(full.get("internalDate", "0")) / 1000, usegmt=True)
    text = part_text(full.get("payload", {}), "text/plain")
    html = part_text(full.get("payload", {}), "text/html")
    msg.set_content(text if text is not None else "")
    if html is not None:
        msg.add_alternative(html, subtype="html")
    return msg.as_bytes()


def write_message(job):
    base, token, maildir, mid = job
    full = http(base + "/gmail/v1/users/me/messages/%s?format=full" % mid, token)
    with open(os.path.join(maildir, "cur", mid + ":2,S"), "wb") as f:
        f.write(to_mime(full))


def measure(build, count):
    """Both rates, in messages per CPU-second, over one generated mailbox of `count` messages."""
    port = free_port()
    base = "http://127.0.0.1:%d" % port
    fake = subprocess.Popen([os.path.join(build, "dorv-fake-providers"), "--port", str(port), "--messages", str(count)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    work = tempfile.mkdtemp(prefix="dorv-notmuch-")
    try:
        # The refresh token is stored once both mailboxes are made: seconds for 100,000 messages each.
        deadline = time.monotonic() + 120
        while True:
            try:
                token = http(base + "/oauth/gmail/refresh", body=b'{"platform":"desktop","refresh_token":"fake-refresh-gmail"}')["access_token"]
                break
            except OSError:
                if time.monotonic() > deadline:
                    sys.exit("the fake providers did not start")
                time.sleep(0.02)
        ids, page = [], None
        while True:
            url = base + "/gmail/v1/users/me/messages?maxResults=500" + ("&pageToken=" + page if page else "")
            listing = http(url, token)
            ids += [m["id"] for m in listing.get("messages", [])]
            page = listing.get("nextPageToken")
            if not page:
                break
        maildir = os.path.join(work, "mail")
        for sub in ("cur", "new", "tmp"):
            os.makedirs(os.path.join(maildir, sub))

        # Formatting the mail is Python work: processes, not threads, so that 100,000 messages take minutes.
        with concurrent.futures.ProcessPoolExecutor(6) as pool:
            list(pool.map(write_message, [(base, token, maildir, mid) for mid in ids], chunksize=200))

        config = os.path.join(work, "notmuch-config")
        with open(config, "w") as f:
            f.write("[database]\npath=%s\n[user]\nname=Bench\nprimary_email=bench@gmail.test\n"
                    "[new]\ntags=unread;inbox;\n[maildir]\nsynchronize_flags=true\n" % maildir)
        env = dict(os.environ, NOTMUCH_CONFIG=config)
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        subprocess.run(["notmuch", "new", "--quiet"], env=env, check=True, stdout=subprocess.DEVNULL)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        notmuch_cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    finally:
        fake.terminate()
        fake.wait()
        shutil.rmtree(work, ignore_errors=True)

    out = subprocess.run([os.path.join(build, "bench", "sync_import_bench"), "--benchmark_filter=BM_GmailBackfill",
                          "--benchmark_format=json"], env=dict(os.environ, DORV_BENCH_MESSAGES=str(count)),
                         check=True, capture_output=True, text=True).stdout
    ours = json.loads(out)["benchmarks"][0]["messages_per_cpu_second"]
    return len(ids), ours, len(ids) / notmuch_cpu


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    counts = [int(a) for a in sys.argv[2:]] or [5000, 100000]
    if not shutil.which("notmuch"):
        sys.exit("notmuch is not installed (scripts/packages/bench.txt; run scripts/bootstrap)")
    print("%9s  %22s  %22s  %8s" % ("messages", "dorv msgs/CPU-second", "notmuch msgs/CPU-second", "ratio"), flush=True)
    for count in counts:
        messages, ours, theirs = measure(build, count)
        print("%9d  %22.1f  %22.1f  %7.2fx" % (messages, ours, theirs, ours / theirs), flush=True)


if __name__ == "__main__":
    main()
