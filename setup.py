"""Builds the `_norvu_search` extension with the project's CMake build (Release, the flags CMake sets)
and packages it beside the `norvu_search` package as one abi3 wheel for CPython 3.8 and later."""
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version():
    """The version declared once, in the top-level CMakeLists.txt."""
    cmake_lists = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(norvu_search VERSION ([0-9.]+)", cmake_lists).group(1)


class CMakeBuild(build_ext):
    """Configures and builds the module's CMake target, then copies it where setuptools packs it.

    CMAKE_BUILD_PARALLEL_LEVEL, when set, bounds the build's parallel jobs."""

    def build_extension(self, ext):
        build_dir = Path(self.build_temp).resolve() / "cmake"
        configure = ["cmake", "-S", str(ROOT), "-B", str(build_dir), "-DCMAKE_BUILD_TYPE=Release",
                     "-DNORVU_BUILD_TESTS=OFF", f"-DPython3_EXECUTABLE={sys.executable}"]
        if shutil.which("ninja") and not (build_dir / "CMakeCache.txt").exists():
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "norvu_python"], check=True)
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(build_dir / "python" / "_norvu_search.abi3.so", target)


setup(
    version=project_version(),
    ext_modules=[Extension("_norvu_search", sources=[], py_limited_api=True)],
    cmdclass={"build_ext": CMakeBuild},
    options={"bdist_wheel": {"py_limited_api": "cp38"}},
)
