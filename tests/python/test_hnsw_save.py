"""HnswIndex.save's file handling: a failed save keeps the old file; modes, links, devices and pipes; signals
that interrupt a save or load waiting on a pipe."""
import contextlib
import os
import pathlib
import pwd
import shutil
import stat
import subprocess
import sys
import tempfile
import textwrap
import threading

import numpy as np
import pytest

import _norvu_search
from _norvu_search import HnswIndex

DIM = 4


def filled(count, seed=5):
    index = HnswIndex(DIM, seed=seed)
    rows = np.random.default_rng(seed).standard_normal((count, DIM)).astype(np.float32)
    for i, row in enumerate(rows):
        index.add(f"v{i}", row)
    return index


def saved_bytes(index, folder):
    path = folder / "reference.bin"
    index.save(str(path))
    data = path.read_bytes()
    path.unlink()
    return data


def run_python(code, user=None, timeout=600):
    """Runs `code` in a new interpreter and returns what it printed. As `user`, the interpreter imports a
    copy of the module from a folder that the user can read, wherever the build lies."""

    def become_user():
        os.setgroups([])
        os.setgid(user.pw_gid)
        os.setuid(user.pw_uid)

    with tempfile.TemporaryDirectory() as module_folder:
        env, cwd = dict(os.environ), None
        if user:
            os.chmod(module_folder, 0o755)
            shutil.copy(_norvu_search.__file__, module_folder)
            env["PYTHONPATH"], cwd = module_folder, module_folder
        done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                              env=env, cwd=cwd, preexec_fn=become_user if user else None, timeout=timeout)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


def test_a_save_failing_part_way_keeps_the_old_file(tmp_path):
    limit = 16384
    assert len(saved_bytes(filled(400), tmp_path)) > 2 * limit
    target = tmp_path / "index.bin"
    filled(3).save(str(target))
    old = target.read_bytes()
    # The writes beyond the file-size limit fail with EFBIG once SIGXFSZ no longer kills the process.
    message = run_python(f"""
        import resource, signal
        import numpy as np
        from _norvu_search import HnswIndex
        index = HnswIndex({DIM}, seed=5)
        for i, row in enumerate(np.random.default_rng(5).standard_normal((400, {DIM})).astype(np.float32)):
            index.add(f"v{{i}}", row)
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, ({limit}, {limit}))
        try:
            index.save({str(target)!r})
        except RuntimeError as error:
            print(error)
    """)
    assert message == "serialization error: io error: File too large (os error 27)"
    assert target.read_bytes() == old
    assert os.listdir(tmp_path) == ["index.bin"]
    assert len(HnswIndex.load(str(target))) == 3


@pytest.mark.parametrize("existing_mode, umask, expected_mode", [
    (None, 0o022, 0o644),
    (None, 0o077, 0o600),
    (0o640, 0o022, 0o640),
    (0o604, 0o077, 0o604),
    (0o600, 0o000, 0o600),
])
def test_a_new_file_takes_the_umask_and_a_replaced_one_keeps_its_mode(tmp_path, existing_mode, umask,
                                                                       expected_mode):
    path = tmp_path / "index.bin"
    if existing_mode is not None:
        path.write_bytes(b"old")
        path.chmod(existing_mode)
    old_umask = os.umask(umask)
    try:
        filled(5).save(str(path))
    finally:
        os.umask(old_umask)
    assert stat.S_IMODE(path.stat().st_mode) == expected_mode
    assert os.listdir(tmp_path) == ["index.bin"] and len(HnswIndex.load(str(path))) == 5


def test_a_save_through_a_link_replaces_the_file_it_points_to(tmp_path):
    (tmp_path / "data").mkdir()
    (tmp_path / "links").mkdir()
    (tmp_path / "data" / "index.bin").write_bytes(b"old")
    (tmp_path / "links" / "index.bin").symlink_to("../data/index.bin")
    (tmp_path / "links" / "new.bin").symlink_to("../data/new.bin")  # dangling until the save
    index = filled(5)
    for name in ("index.bin", "new.bin"):
        index.save(str(tmp_path / "links" / name))
        assert (tmp_path / "links" / name).is_symlink()
        assert (tmp_path / "data" / name).read_bytes() == saved_bytes(index, tmp_path)
    assert sorted(os.listdir(tmp_path / "data")) == ["index.bin", "new.bin"]
    assert sorted(os.listdir(tmp_path / "links")) == ["index.bin", "new.bin"]


def test_devices_pipes_and_open_descriptors_are_written_in_place(tmp_path):
    index = filled(5)
    expected = saved_bytes(index, tmp_path)

    index.save("/dev/null")
    assert stat.S_ISCHR(os.stat("/dev/null").st_mode)

    pipe = tmp_path / "pipe"
    os.mkfifo(pipe)
    received = []
    reader = threading.Thread(target=lambda: received.append(pipe.read_bytes()))
    reader.start()
    index.save(str(pipe))
    reader.join()
    assert received == [expected] and stat.S_ISFIFO(pipe.stat().st_mode)

    # A descriptor's /proc link of an unlinked file can only be written through.
    with open(tmp_path / "gone.bin", "w+b") as file:
        os.unlink(file.name)
        file.write(b"x" * 5000)
        file.flush()
        index.save(f"/proc/self/fd/{file.fileno()}")
        assert os.pread(file.fileno(), 10000, 0) == expected
    assert os.listdir(tmp_path) == ["pipe"]


def test_a_writable_file_in_a_read_only_folder_is_written_in_place():
    """Run as an unprivileged user, since a superuser may create files in any folder."""
    user = pwd.getpwnam("nobody") if os.geteuid() == 0 else None
    folder = tempfile.mkdtemp()
    try:
        target = os.path.join(folder, "index.bin")
        filled(3).save(target)
        if user:
            os.chown(folder, user.pw_uid, user.pw_gid)
            os.chown(target, user.pw_uid, user.pw_gid)
        os.chmod(folder, 0o555)
        inode = os.stat(target).st_ino
        printed = run_python(f"""
            import numpy as np
            from _norvu_search import HnswIndex
            index = HnswIndex({DIM})
            index.add("only", np.ones({DIM}, dtype=np.float32))
            index.save({target!r})
            try:
                index.save({os.path.join(folder, "new.bin")!r})
            except RuntimeError as error:
                print(error)
        """, user)
        assert printed == "I/O error: Permission denied (os error 13)"
        loaded = HnswIndex.load(target)
        assert os.stat(target).st_ino == inode and len(loaded) == 1 and loaded.contains("only")
        assert os.listdir(folder) == ["index.bin"]
    finally:
        os.chmod(folder, 0o755)
        os.unlink(target)
        os.rmdir(folder)


@contextlib.contextmanager
def small_file_system(size):
    """A tmpfs of `size` bytes, mode 1777 (as /tmp), mounted on a new folder and unmounted at the end."""
    if os.geteuid() != 0:
        pytest.skip("mounting a file system and saving as other users needs root")
    folder = tempfile.mkdtemp()
    try:
        try:
            mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=1777", "tmpfs", folder],
                                     capture_output=True, text=True)
        except OSError as error:
            pytest.skip(f"cannot run mount: {error}")
        if mounted.returncode != 0:
            pytest.skip(f"cannot mount a tmpfs: {mounted.stderr.strip()}")
        try:
            yield folder
        finally:
            subprocess.run(["umount", folder], check=True)
    finally:
        os.rmdir(folder)


def wide_index(count):
    """An index of `count` 1024-float rows, about 4.2 KB in the file for each."""
    index = HnswIndex(1024, m=4, ef_construction=16, seed=1)
    rows = np.random.default_rng(count).standard_normal((count, 1024)).astype(np.float32)
    index.add_batch([f"v{i}" for i in range(count)], rows)
    return index


# A 4 MiB file system holds the old index (1.27 MB) of another user, writable by all. In a sticky folder
# the saver may create files but not rename over that one; in a folder it cannot write it may not even
# create one: either way the file is written in place. A 2.45 MB index fits beside the old one but not
# beside a second copy of itself; a 3.70 MB one fits only in the old one's place; 5.31 MB fits nowhere.
@pytest.mark.parametrize("folder_mode, new_count, kept", [
    pytest.param(0o1777, 575, "new", id="sticky-fits"),
    pytest.param(0o1777, 1250, "old", id="sticky-too-big"),
    pytest.param(0o755, 875, "new", id="unwritable-fits"),
    pytest.param(0o755, 1250, "old", id="unwritable-too-big"),
])
def test_a_save_written_in_place_on_a_full_disk_leaves_the_old_index_or_the_new_one(folder_mode, new_count, kept):
    owner, saver = pwd.getpwnam("nobody"), pwd.getpwnam("daemon")
    with tempfile.TemporaryDirectory() as source, small_file_system(4 * 1024 * 1024) as folder:
        os.chmod(source, 0o755)  # the new index, for the saver to load
        new = pathlib.Path(source) / "new.bin"
        wide_index(new_count).save(str(new))
        new.chmod(0o644)
        resaved = saved_bytes(HnswIndex.load(str(new)), pathlib.Path(source))  # what the saver writes
        target = os.path.join(folder, "index.bin")
        wide_index(300).save(target)
        old = pathlib.Path(target).read_bytes()
        os.chown(target, owner.pw_uid, owner.pw_gid)
        os.chmod(target, 0o666)
        os.chmod(folder, folder_mode)
        printed = run_python(f"""
            from _norvu_search import HnswIndex
            try:
                HnswIndex.load({str(new)!r}).save({target!r})
                print("saved")
            except RuntimeError as error:
                print(error)
        """, saver)
        expected = {"new": "saved", "old": "serialization error: io error: No space left on device (os error 28)"}
        assert printed == expected[kept]
        assert pathlib.Path(target).read_bytes() == {"new": resaved, "old": old}[kept]
        assert os.stat(target).st_uid == owner.pw_uid  # written in place, not replaced
        assert os.listdir(folder) == ["index.bin"]
        assert len(HnswIndex.load(target)) == {"new": new_count, "old": 300}[kept]


# A save or load waits in a pipe's open until a peer opens the other end, and in its writes or reads
# while the peer takes or gives nothing (the peer here holds both ends). A signal handler that raises
# ends the wait with its own exception; the timer repeats in case a signal comes before the wait.
@pytest.mark.parametrize("call, with_peer", [
    ("index.save(pipe)", False),
    ("HnswIndex.load(pipe)", False),
    ("index.save(pipe)", True),
    ("HnswIndex.load(pipe)", True),
])
def test_a_signal_handler_that_raises_ends_a_save_or_load_waiting_on_a_pipe(tmp_path, call, with_peer):
    pipe = tmp_path / "pipe"
    os.mkfifo(pipe)
    printed = run_python(f"""
        import os, signal
        import numpy as np
        from _norvu_search import HnswIndex

        class Stop(Exception):
            pass

        def stop(signum, frame):
            signal.signal(signal.SIGALRM, signal.SIG_IGN)  # a signal still on its way raises nothing
            raise Stop

        index = HnswIndex(64, seed=1)  # about 300 KB in the file, more than a pipe holds
        index.add_batch([f"v{{i}}" for i in range(1000)],
                        np.random.default_rng(1).standard_normal((1000, 64)).astype(np.float32))
        pipe = {str(pipe)!r}
        peer = os.open(pipe, os.O_RDWR) if {with_peer} else None
        signal.signal(signal.SIGALRM, stop)
        signal.setitimer(signal.ITIMER_REAL, 0.2, 0.05)
        try:
            {call}
        except Stop:
            print("stopped")
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
    """, timeout=120)
    assert printed == "stopped"
    assert os.listdir(tmp_path) == ["pipe"]
