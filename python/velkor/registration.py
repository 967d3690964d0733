"""The Gymnasium ids of this package, registered by `import velkor` where
Gymnasium is installed (so that gymnasium.register_envs(velkor) works).
Imports nothing of the package's environments until one is made."""

from __future__ import annotations

ENV_ID = "velkor/Arena-v0"


def register() -> None:
    """Registers "velkor/Arena-v0" with Gymnasium (again does nothing)."""
    import gymnasium

    if ENV_ID not in gymnasium.registry:
        gymnasium.register(id=ENV_ID, entry_point="velkor.gym:ArenaEnv",
                           vector_entry_point="velkor.gym:ArenaVectorEnv")
