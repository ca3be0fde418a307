// The core's single entry: assembles the shell, runs start-up and the event loop until the process ends.
#pragma once

namespace orvo::lib {

int run(int argc, char** argv);

}  // namespace orvo::lib
