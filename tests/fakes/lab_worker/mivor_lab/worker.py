"""Stand-in research worker for tests.

Start-up is scripted by $MIVOR_LAB_HOME/stand-in.json: {"startup": "ready" | "banner" | "silent" | "crash" |
"fake-ready"}. Requests are scripted by their method:
  echo      -> result = params
  env       -> result = the environment
  pid       -> result = {"pid": os.getpid(), "id": request id}
  fail      -> error reply with params.code / params.message (either may be absent); params.bare: no error object
  sleep     -> sleeps params.seconds, then result = {"slept": seconds, "pid": …, "id": request id}
  hang      -> starts a grandchild (sleep 1000), reports its pid as progress, never answers
  lines     -> writes params.lines verbatim (each followed by "\\n" unless params.raw), then nothing more
  big       -> one success line of exactly params.bytes bytes, line feed included
  progress  -> params.values as progress lines, then result null
  exit      -> exits at once, after params.stderr on standard error
Any other method named under "methods" in stand-in.json (read anew for each request) follows its script:
  {"gate": "file"}        -> first waits (at most 60 s) until $MIVOR_LAB_HOME/file exists
  {"progress": [values]}  -> then writes each value as a progress line
  {"exit": true}          -> exits without an answer
  {"error": {...}}        -> error reply with that error object
  {"resultsFrom": "path"} -> writes that results.json to artifacts/{backtestId}/ with the request's ids in it
  {"result": value}       -> success reply with value
and every such request's params are kept in $MIVOR_LAB_HOME/requests/{method}.json.
"""

import json
import os
import subprocess
import sys
import time


def write(value):
    sys.stdout.write(json.dumps(value, separators=(",", ":")) + "\n")
    sys.stdout.flush()


def write_whole(path, value):
    """Writes `value` as JSON under a passing name beside `path`, then renames it into place: a test polling for
    the file sees it whole or not at all."""
    passing = "%s.writing-%d" % (path, os.getpid())
    with open(passing, "w", encoding="utf-8") as f:
        json.dump(value, f)
    os.replace(passing, path)


def script():
    home = os.environ.get("MIVOR_LAB_HOME", "")
    try:
        with open(os.path.join(home, "stand-in.json"), encoding="utf-8") as f:
            return json.load(f)
    except OSError:
        return {}


def startup_mode():
    return script().get("startup", "ready")


def scripted(rid, method, params, plan):
    home = os.environ.get("MIVOR_LAB_HOME", "")
    os.makedirs(os.path.join(home, "requests"), exist_ok=True)
    write_whole(os.path.join(home, "requests", method + ".json"), params)
    if plan.get("gate"):
        gate = os.path.join(home, plan["gate"])
        for _ in range(1200):
            if os.path.exists(gate):
                break
            time.sleep(0.05)
    for value in plan.get("progress", []):
        write({"id": rid, "progress": value})
    if plan.get("exit"):
        sys.exit(4)
    if "error" in plan:
        write({"id": rid, "ok": False, "error": plan["error"]})
        return
    if plan.get("resultsFrom"):
        with open(plan["resultsFrom"], encoding="utf-8") as f:
            results = json.load(f)
        results["id"] = params.get("backtestId")
        results["strategyVersionId"] = params.get("strategyVersionId")
        folder = os.path.join(home, "artifacts", params.get("backtestId", ""))
        os.makedirs(folder, exist_ok=True)
        write_whole(os.path.join(folder, "results.json"), results)
    write({"id": rid, "ok": True, "result": plan.get("result")})


def main():
    mode = startup_mode()
    if mode == "crash":
        sys.stderr.write("Traceback (most recent call last):\n  File \"x.py\", line 1\nImportError: no module named numpy\n")
        sys.stderr.flush()
        sys.exit(1)
    if mode == "silent":
        while True:
            time.sleep(1000)
    if mode == "banner":
        sys.stdout.write("Stand-in banner\nnot json\n{\"ready\": \"yes\"}\n{\"ready\": false}\n")
    write({"ready": True, "python": "3.11.stand-in", "codeVersion": "stand-in"})
    for raw in sys.stdin:
        raw = raw.strip()
        if not raw:
            continue
        request = json.loads(raw)
        rid, method, params = request["id"], request["method"], request.get("params") or {}
        if method == "echo":
            write({"id": rid, "ok": True, "result": params})
        elif method == "env":
            write({"id": rid, "ok": True, "result": dict(os.environ)})
        elif method == "pid":
            write({"id": rid, "ok": True, "result": {"pid": os.getpid(), "id": rid}})
        elif method == "fail":
            if params.get("bare"):
                write({"id": rid, "ok": False})
            else:
                error = {k: params[k] for k in ("code", "message") if k in params}
                write({"id": rid, "ok": False, "error": error})
        elif method == "sleep":
            time.sleep(params.get("seconds", 0))
            write({"id": rid, "ok": True, "result": {"slept": params.get("seconds", 0), "pid": os.getpid(), "id": rid}})
        elif method == "hang":
            child = subprocess.Popen(["sleep", "1000"])
            write({"id": rid, "progress": {"grandchild": child.pid}})
            while True:
                time.sleep(1000)
        elif method == "lines":
            for line in params.get("lines", []):
                sys.stdout.write(line if params.get("raw") else line + "\n")
            sys.stdout.flush()
            if params.get("then_exit"):
                sys.exit(0)
        elif method == "big":
            size = params["bytes"]
            head = '{"id":"%s","ok":true,"result":"' % rid
            tail = '"}\n'
            sys.stdout.write(head + "x" * (size - len(head) - len(tail)) + tail)
            sys.stdout.flush()
        elif method == "progress":
            for value in params.get("values", []):
                write({"id": rid, "progress": value})
            write({"id": rid, "ok": True})
        elif method == "exit":
            if params.get("stderr"):
                sys.stderr.write(params["stderr"] + "\n")
                sys.stderr.flush()
                time.sleep(0.05)
            sys.exit(3)
        elif method in script().get("methods", {}):
            scripted(rid, method, params, script()["methods"][method])
        else:
            write({"id": rid, "ok": False, "error": {"code": "bad_request", "message": "unknown method " + method}})


if __name__ == "__main__":
    main()
