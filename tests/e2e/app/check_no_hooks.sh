#!/usr/bin/env bash
# Fails when a program built without the test hooks still carries any of them: WebKit's automation
# calls, the stand-in verifier, the shortcut hook's narrowing of synthetic keys or remote control's
# loopback network.
# Usage: check_no_hooks.sh PROGRAM
set -euo pipefail
program="$1"
found=$( { nm -D --undefined-only "$program"; nm -C "$program" 2>/dev/null || true; } |
         grep -E 'webkit_web_context_set_automation_allowed|webkit_automation_session|make_stand_in_verifier|install_test_verifier|install_test_network|automation_narrows_injected_keys' || true)
if [ -n "$found" ]; then
  echo "FAIL: $program carries test hooks:"
  echo "$found"
  exit 1
fi
if strings "$program" | grep -q -e 'ORVO_TEST_VERIFIER' -e 'ORVO_TEST_REMOTE' -e 'is-controlled-by-automation'; then
  echo "FAIL: $program names the test hooks"
  exit 1
fi
echo "ok: $program has no test hooks"
