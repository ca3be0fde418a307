// Process entry: makes what the program creates private to the owner, names the main thread and hands over
// to the shell run.
#include <pthread.h>
#include <sys/stat.h>

#include "lib/run.h"
#include "platform/process.h"

int main(int argc, char** argv) {
    // Folders 0700 and files 0600, whatever mask Orvo was started with, for every file the program and the
    // libraries in it create (the databases, the log, the web view's storage); the programs it starts get
    // the owner's own mask back.
    orvo::process::set_child_file_mask(::umask(0077));
    pthread_setname_np(pthread_self(), "main");
    return orvo::lib::run(argc, argv);
}
