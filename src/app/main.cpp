// Process entry: makes what the program and the programs it starts create private to the owner, names the
// main thread and hands over to the shell run.
#include <malloc.h>
#include <pthread.h>
#include <sys/stat.h>

#include "lib/run.h"
#include "platform/environment.h"

int main(int argc, char** argv) {
    // Folders 0700 and files 0600, whatever mask Orvo was started with, for every file the program, the
    // libraries in it and the programs it starts create (the databases, the log, the web view's storage;
    // Claude Code's session files and logs, the lab worker's results): they all write the owner's data, and
    // other accounts on the machine must not read it. Orvo's own children keep this mask; the programs it opens
    // for the owner (their applications, the handlers of links and files) get the one they started Orvo with.
    orvo::platform::keep_owner_file_mask(::umask(0077));
    // Two allocator arenas for the whole process: by default each thread that allocates may get one of its
    // own (up to eight per core), and the program's few dozen mostly idle threads would each keep one
    // partly filled; the per-thread caches in front of them keep the sharing cheap.
    mallopt(M_ARENA_MAX, 2);
    // Blocks of 128 kB and more come from the system and go back to it when freed. Left to itself the
    // allocator raises that limit to the largest block freed so far, and from then on the start's large
    // passing blocks (parsed tables, file reads, images) stay in the heap for the rest of the run.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    // The main thread names the process: pgrep, killall and system monitors find it as "orvo".
    pthread_setname_np(pthread_self(), "orvo");
    return orvo::lib::run(argc, argv);
}
