/* Replays the x87 engine's files (tests/replay/) through the batch engine:
 * velkor_replay_play checks the final state's digest and score against the
 * file's, so a processor or compiler that rounds one step differently fails.
 * Each file is named with the number of turns it must hold.
 *
 * usage: replay_host <file> <turns> [<file> <turns>]... */
#include <stdio.h>
#include <stdlib.h>

#include "velkor_batch.h"
#include "velkor_replay.h"

static int Replays(const char *path, long turns) {
  VelkorReplay *replay = NULL;
  VelkorBatch *batch;
  int32_t code = velkor_replay_load(path, &replay);
  if (code != VELKOR_REPLAY_OK) {
    fprintf(stderr, "%s: %s\n", path, velkor_replay_error_text(code));
    return 0;
  }
  if (velkor_replay_turns(replay) != turns) {
    fprintf(stderr, "%s: %d turns, not %ld\n", path,
            (int)velkor_replay_turns(replay), turns);
    velkor_replay_destroy(replay);
    return 0;
  }
  batch = velkor_batch_create(1, 1);
  code = velkor_replay_play(replay, batch, 0, -1);
  if (code != VELKOR_REPLAY_OK)
    fprintf(stderr, "%s: %s\n", path, velkor_replay_error_text(code));
  else
    printf("%s: %ld turns replayed, digest and score as recorded\n", path,
           turns);
  velkor_batch_destroy(batch);
  velkor_replay_destroy(replay);
  return code == VELKOR_REPLAY_OK;
}

int main(int argc, char **argv) {
  int i, ok = argc > 1 && argc % 2 == 1;
  if (!ok) fprintf(stderr, "usage: replay_host <file> <turns>...\n");
  for (i = 1; ok && i + 1 < argc; i += 2)
    ok = Replays(argv[i], strtol(argv[i + 1], NULL, 10));
  return ok ? 0 : 1;
}
