"""The worker of an environment: one run of the module in a process of its
own, stepped by commands on stdin, with observations back on stdout.

The environments start it with the arguments MODULE STEPS_PER_TURN SHOW
(1 or 0) and call main().
"""

from __future__ import annotations

import os
import signal
import struct
import sys
import traceback
from typing import BinaryIO

from .game import SLOTS, Velkor

ACTION = struct.Struct("<12d")
OBSERVATION = struct.Struct("<26d")
LENGTH = struct.Struct("<I")
STEP, QUIT = b"S", b"Q"  # commands
OK, FAILED = b"O", b"E"  # replies: an observation, or a traceback


def observe(game: Velkor) -> tuple[float, ...]:
    values: list[float] = []
    for slot in SLOTS:
        values.extend(game.position(slot))
        values.extend(game.velocity(slot))
    values.append(float(game.turn))
    values.append(game.score)
    return tuple(values)


def _serve(commands: BinaryIO, replies: BinaryIO, path: str,
           steps_per_turn: int, show: bool) -> None:
    game = Velkor(path)
    game.begin()
    while True:
        replies.write(OK + OBSERVATION.pack(*observe(game)))
        replies.flush()
        if commands.read(1) != STEP:
            return
        action = ACTION.unpack(commands.read(ACTION.size))
        for slot in SLOTS:
            game.steer(slot, *action[3 * slot - 3:3 * slot])
        for _ in range(steps_per_turn):
            game.step()
        game.draw(count_only=not show)


def main() -> None:
    # Ctrl-C at the terminal reaches the whole process group: the parent
    # decides what becomes of the run, and the worker keeps its pipe clean.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    path, steps_per_turn, show = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    commands = sys.stdin.buffer
    replies = os.fdopen(os.dup(sys.stdout.fileno()), "wb")
    # Whatever else writes to stdout (the module, a library it uses) goes to
    # stderr, so that nothing comes between the replies.
    os.dup2(sys.stderr.fileno(), sys.stdout.fileno())
    try:
        _serve(commands, replies, path, steps_per_turn, show == "1")
    except Exception:
        text = traceback.format_exc().encode()
        replies.write(FAILED + LENGTH.pack(len(text)) + text)
        replies.flush()
