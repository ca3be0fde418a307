#!/usr/bin/env python3
"""The set-up's install of Claude Code by the real program (`orvo --install-claude-code`) with the real npm, in a
loopback-only network namespace: without a network it says so in one line; from a stand-in registry on loopback
npm asks for the pinned release and refuses one that is not it; with Claude Code found nothing runs.

Usage: install_app_test.py PROGRAM REGISTRY MANIFEST
(MANIFEST: src/claude/install_manifest.h, where the pinned version is read from)
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path


def pinned_version(manifest):
    return re.search(r'version = "([^"]+)"', Path(manifest).read_text()).group(1)


def in_namespace(script, env):
    """Runs a shell script in a network namespace of its own with only loopback up."""
    return subprocess.run(["unshare", "-rn", "sh", "-c", "ip link set lo up && " + script], env=env,
                          capture_output=True, text=True, timeout=300)


def owner_env(home, extra_path=None):
    path = "/usr/local/bin:/usr/bin:/bin"
    env = {"HOME": str(home), "PATH": f"{extra_path}:{path}" if extra_path else path, "LANG": "C.UTF-8"}
    env["XDG_DATA_HOME"] = str(home / ".local" / "share")
    return env


def run_install(program, env, before="", after=""):
    return in_namespace(f"{before}'{program}' --install-claude-code; rc=$?; {after}exit $rc", env)


def check_offline(program, root):
    home = root / "offline"
    home.mkdir()
    ran = run_install(program, owner_env(home))
    lines = ran.stdout.splitlines()
    assert ran.returncode == 1, (ran.returncode, ran.stdout, ran.stderr)
    assert lines == ["Claude Code couldn't be installed. There is no network: the npm registry could not be reached "
                     "(EAI_AGAIN). Connect to the internet and try again."], lines
    # The lock went where Settings → Install puts it.
    assert (home / ".local" / "lib" / "orvo-claude-code" / "package-lock.json").is_file()
    assert not (home / ".local" / "bin" / "claude").exists()


def check_registry(program, registry, version, root):
    home = root / "registry"
    home.mkdir()
    log = root / "registry.log"
    log.touch()
    name = "@anthropic-ai/claude-code-linux-x64" if os.uname().machine == "x86_64" else "@anthropic-ai/claude-code-linux-arm64"
    # The stand-in runs in the same namespace as npm: started first, its port read, then the program.
    before = (f"python3 '{registry}' '{name}' '{version}' '{log}' > '{root}/port' 2> '{root}/registry.err' & "
              f"registry=$!; "
              f"for i in $(seq 100); do [ \"$(wc -l < '{root}/port')\" -ge 1 ] && break; sleep 0.1; done; "
              f"export npm_config_registry=http://127.0.0.1:$(cut -d' ' -f2 '{root}/port')/; ")
    ran = run_install(program, owner_env(home), before, "kill $registry; ")
    lines = ran.stdout.splitlines()
    assert ran.returncode == 1, (ran.returncode, ran.stdout, ran.stderr)
    assert lines == [f"Claude Code couldn't be installed. The package the npm registry sent is not the Claude Code "
                     f"{version} that Orvo pins (EINTEGRITY), so nothing was installed."], lines
    # npm asked the stand-in for the package, and refused what it was told by the pinned integrity.
    asked = log.read_text().splitlines()
    assert f"/{name}" in asked, asked
    assert not (home / ".local" / "bin" / "claude").exists()


def check_found(program, root):
    home = root / "found"
    folder = home / "bin"
    folder.mkdir(parents=True)
    claude = folder / "claude"
    claude.write_text("#!/bin/sh\necho '9.9.9 (Claude Code)'\n")
    claude.chmod(0o755)
    ran = run_install(program, owner_env(home, folder))
    assert ran.returncode == 0, (ran.returncode, ran.stdout, ran.stderr)
    assert ran.stdout.splitlines() == [f"Claude Code is ready: {claude}"], ran.stdout
    assert not (home / ".local" / "lib" / "orvo-claude-code").exists()


def main(program, registry, manifest):
    if shutil.which("npm") is None:
        print("npm is missing: scripts/setup installs it")
        return 1
    if subprocess.run(["unshare", "-rn", "true"], capture_output=True).returncode != 0:
        print("skipped: no network namespace can be made here")
        return 0
    version = pinned_version(manifest)
    with tempfile.TemporaryDirectory() as tmp:
        root = Path(tmp)
        check_offline(program, root)
        check_registry(program, registry, version, root)
        check_found(program, root)
    print("ok: offline, from a stand-in registry and with Claude Code found, the set-up's install said how it went")
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
