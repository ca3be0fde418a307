#!/usr/bin/env python3
"""The imap_fetch benchmark's baseline: Python's imaplib and email doing what the reader does, against the same
scripted server: sign in over TLS, EXAMINE, UID SEARCH, one UID FETCH of the newest N, the first text part of
each message (plain, else HTML), LOGOUT. Prints the best of ROUNDS in milliseconds.

Usage: imap_fetch_baseline.py PORT CA_FILE ROUNDS MAX
"""

import email
import email.policy
import imaplib
import ssl
import sys
import time

ITEMS = "(UID FLAGS INTERNALDATE RFC822.HEADER BODY.PEEK[TEXT]<0.6000>)"


def first_text(message):
    html = None
    for part in message.walk():
        if part.is_multipart() or part.is_attachment():
            continue
        kind = part.get_content_type()
        if kind == "text/plain":
            return part.get_content()
        if kind == "text/html" and html is None:
            html = part.get_content()
    return html or ""


def one_round(port, context, most):
    client = imaplib.IMAP4_SSL("localhost", port, ssl_context=context)
    client.login("owner@example.com", "pw")
    client.select("INBOX", readonly=True)
    _, found = client.uid("SEARCH", "SINCE 04-Mar-2025")
    uids = sorted((int(u) for u in found[0].split()), reverse=True)[:most]
    _, data = client.uid("FETCH", ",".join(map(str, uids)), ITEMS)
    summaries = []
    for item in data:
        if not isinstance(item, tuple):
            continue
        # imaplib hands each literal over with the response text before it; header and body come in turn.
        summaries.append(item[1])
    texts = []
    for i in range(0, len(summaries) - 1, 2):
        message = email.message_from_bytes(summaries[i] + summaries[i + 1], policy=email.policy.default)
        texts.append((str(message["from"]), str(message["subject"]), first_text(message)[:300]))
    client.logout()
    return texts


def main():
    port, ca, rounds, most = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    context = ssl.create_default_context(cafile=ca)
    best = float("inf")
    count = 0
    for _ in range(rounds):
        start = time.perf_counter()
        count = len(one_round(port, context, most))
        best = min(best, (time.perf_counter() - start) * 1000)
    print("%.3f %d" % (best, count))


if __name__ == "__main__":
    main()
