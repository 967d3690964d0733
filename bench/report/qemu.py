"""The step under qemu, from qemu_steps.sh's output."""


def section(figures):
    return [
        "## The step under qemu", "",
        "`bench/qemu_steps.sh`: `velkor_step_host` (four drones flying, as "
        "in \"The 32-bit Windows DLL's step\") through each build's own "
        f"module, one thread, the cross builds under {figures['qemu']} (user "
        f"mode, on this machine; load average {figures['load_average']}). "
        "Every build ends in the same state (equal digests). No target: "
        "emulation, not the processors, sets these figures.", "",
        "| Build | ns per flying step |", "|---|---|"] + [
        f"| {row['build']} | {row['step_ns']:.0f} |"
        for row in figures["rows"]]
