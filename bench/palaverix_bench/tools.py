"""The tools a run needs, and the release build of the server and chatload."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from .config import ROOT, log


def install_packages(*names):
    log("installing " + " ".join(names))
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    install = sudo + ["apt-get", "install", "-y", *names]
    if subprocess.run(install, env=env, stdout=sys.stderr).returncode == 0:
        return True
    subprocess.run(sudo + ["apt-get", "update"], env=env, stdout=sys.stderr)
    return subprocess.run(install, env=env, stdout=sys.stderr).returncode == 0


def find_nginx():
    return shutil.which("nginx") or ("/usr/sbin/nginx" if os.access("/usr/sbin/nginx", os.X_OK)
                                     else None)


def tools(perf):
    """nginx's path, after installing nginx, ab, wrk (and perf) when they are missing."""
    if not find_nginx():
        install_packages("nginx-light") or install_packages("nginx")
    if not shutil.which("ab"):
        install_packages("apache2-utils")
    if not shutil.which("wrk"):
        install_packages("wrk")
    if perf and not shutil.which("perf"):
        install_packages("linux-perf")
    nginx = find_nginx()
    if not nginx:
        sys.exit("run.py: nginx is missing")
    for tool in ("ab", "wrk") + (("perf",) if perf else ()):
        if not shutil.which(tool):
            sys.exit(f"run.py: {tool} is missing")
    return nginx


def build_release():
    """Builds palaverix and chatload into build/bench-release; their paths."""
    build = ROOT / "build" / "bench-release"
    log(f"building the release binary in {build}")
    build.mkdir(parents=True, exist_ok=True)
    jobs = [] if os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") else ["-j", str(os.cpu_count())]
    steps = [
        (["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
          "-DPALAVERIX_TESTS=OFF", "-DPALAVERIX_SANITIZE=OFF"], Path(f"{build}.cmake.log")),
        (["cmake", "--build", str(build), *jobs, "--target", "palaverix", "chatload"],
         Path(f"{build}.build.log")),
    ]
    for command, output in steps:
        with open(output, "w") as out:
            if subprocess.run(command, stdout=out, stderr=subprocess.STDOUT).returncode != 0:
                print("\n".join(output.read_text(errors="replace").splitlines()[-40:]),
                      file=sys.stderr)
                sys.exit("run.py: the build failed")
    return build / "palaverix", build / "bench" / "chatload"


def executable(path, what):
    path = Path(path).resolve()
    if not (path.is_file() and os.access(path, os.X_OK)):
        sys.exit(f"run.py: no {what} at {path}")
    return path

