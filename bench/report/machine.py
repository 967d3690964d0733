"""The machine a run was measured on, read when it runs and kept with its
results, so that the report can be written again from them anywhere."""

import os
import platform
import re
import subprocess


def cpu_model():
    """(model name, physical cores, logical CPUs); None where unknown."""
    try:
        with open("/proc/cpuinfo") as f:
            text = f.read()
    except OSError:
        return platform.processor() or "unknown", None, None
    models = re.findall(r"^model name\s*:\s*(.+)$", text, re.M)
    logical = len(re.findall(r"^processor\s*:", text, re.M))
    cores = set()
    for block in text.split("\n\n"):
        phys = re.search(r"^physical id\s*:\s*(\d+)", block, re.M)
        core = re.search(r"^core id\s*:\s*(\d+)", block, re.M)
        if phys and core:
            cores.add((phys.group(1), core.group(1)))
    return (models[0].strip() if models else "unknown", len(cores) or None,
            logical or None)


def compiler():
    for cxx in (os.environ.get("CXX"), "c++", "g++"):
        if not cxx:
            continue
        try:
            out = subprocess.run([cxx, "--version"], capture_output=True,
                                 text=True, check=True).stdout
            return out.splitlines()[0]
        except (OSError, subprocess.CalledProcessError):
            continue
    return "unknown"


def describe():
    model, cores, logical = cpu_model()
    return {"model": model, "cores": cores, "logical": logical,
            "cpu_count": os.cpu_count(), "system": platform.system(),
            "release": platform.release(), "compiler": compiler()}
