// Process entry: names the main thread and hands over to the shell run.
#include <pthread.h>

#include "lib/run.h"

int main(int argc, char** argv) {
    pthread_setname_np(pthread_self(), "main");
    return orvo::lib::run(argc, argv);
}
