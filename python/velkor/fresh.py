"""Runs a host function on a freshly loaded module in a new process."""

from __future__ import annotations

import multiprocessing
from concurrent.futures import ProcessPoolExecutor
from typing import Any, Callable, Optional

from .game import PathLike, Velkor, find_module


def _host_main(host: Callable[..., Any], path: str, args: tuple[Any, ...],
               kwargs: dict[str, Any]) -> Any:
    return host(Velkor(path), *args, **kwargs)


def run_fresh(host: Callable[..., Any], *args: Any,
              module: Optional[PathLike] = None, **kwargs: Any) -> Any:
    """Calls host(game, *args, **kwargs) in a new process and returns its
    result.

    `game` is a Velkor on a module loaded in that process alone, so each call
    is a run of its own, from begin() (which the host calls) to wherever the
    host stops. The process is started afresh, not forked, so nothing of
    this process's module comes along. `host`, its arguments and its result
    travel by pickle: `host` must be a function defined at module level, and
    a script that uses run_fresh must guard its own top level with
    `if __name__ == "__main__":`. An exception of the host is raised here.
    """
    path = find_module(module)
    context = multiprocessing.get_context("spawn")
    with ProcessPoolExecutor(max_workers=1, mp_context=context) as pool:
        return pool.submit(_host_main, host, path, args, kwargs).result()
