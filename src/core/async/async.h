// The asynchronous toolkit of the core, one header each; this one includes them all.
//   event.h    `Event`: set once, any number of tasks wait for it, with or without a deadline.
//   one_shot.h `OneShot<T>`: at most one value from one sender; a sender dropped without one closes it.
//   queue.h    `Queue<T>`: unbounded, many senders, one receiver; closed by ending after what is queued, or
//              by dropping it.
//   spawn.h    `spawn`: starts a task whose escaped exception is logged under the task's name.
//   sleep.h    `sleep_for`, `sleep_until`: a cancellable pause on the calling task's executor.
// Every wait holds no thread and completes on the waiting task's own executor. `core::Wakeup` is the one
// stored permit these are built on.
#pragma once

#include "core/async/event.h"
#include "core/async/one_shot.h"
#include "core/async/queue.h"
#include "core/async/sleep.h"
#include "core/async/spawn.h"
