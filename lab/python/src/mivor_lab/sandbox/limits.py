"""The limits of custom analysis code in its sandbox. Tests replace this module to shorten them."""

WALL_SECONDS = 60
CPU_SECONDS = 60
MEMORY_BYTES = 2 * 1024 ** 3
# The sandbox's /tmp, held in memory and counted within MEMORY_BYTES.
TMP_BYTES = 256 * 1024 ** 2
# Processes and threads the code may start beyond those its user already runs.
EXTRA_PROCESSES = 16
OUTPUT_BYTES = 1024 ** 2
# Files the code may hold open: each pipe holds its buffer outside the memory limit.
OPEN_FILES = 64
# Files and folders /tmp may hold: each is kernel memory beside its bytes.
TMP_FILES = 4096
# Signals queued to the code at once (the kernel counts them per user).
QUEUED_SIGNALS = 64
