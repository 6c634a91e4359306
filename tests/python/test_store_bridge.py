"""The host store protocol and the asynchronous store, driven through a test-only module that
reads an `AsyncQuarvelStore` inside a real vorla call."""
import asyncio
import logging
import sys
import threading
import types

import pytest

import _vorla_test_bridge as bridge


class FakeHost(types.ModuleType):
    """A host store module that records every call and answers as told."""

    def __init__(self, status=1, value=b"0123456789"):
        super().__init__("vorla.zarr")
        self.calls = []
        self.status = status
        self.value = value
        self.loops = []

    def _status(self, name, *args):
        self.calls.append((name,) + args)
        return self.status

    def zarr_get_status(self, *a):
        return self._status("zarr_get_status", *a)

    def zarr_get_range_from_offset_status(self, *a):
        return self._status("zarr_get_range_from_offset_status", *a)

    def zarr_get_range_from_end_status(self, *a):
        return self._status("zarr_get_range_from_end_status", *a)

    async def _fetch(self, name, *args):
        self.calls.append((name,) + args)
        self.loops.append(asyncio.get_running_loop())
        value = self.value
        if isinstance(value, BaseException):
            raise value
        if callable(value):
            return await value()
        return value

    def zarr_get(self, *a):
        return self._fetch("zarr_get", *a)

    def zarr_get_range_from_offset(self, *a):
        return self._fetch("zarr_get_range_from_offset", *a)

    def zarr_get_range_from_end(self, *a):
        return self._fetch("zarr_get_range_from_end", *a)


@pytest.fixture
def host(monkeypatch):
    fake = FakeHost()
    monkeypatch.setitem(sys.modules, "vorla.zarr", fake)
    return fake


def run(coro):
    return asyncio.run(coro)


async def read(*args):
    return await bridge.read(*args)


@pytest.mark.parametrize("status, expected", [
    (0, ["timed out"]),
    (1, [b"0123"]),
    (2, [b"0123"]),  # known absent is still fetched: the fetch decides
    (True, [b"0123"]),
])
def test_status_answers(host, status, expected):
    host.status = status
    host.value = b"0123"
    assert run(read("s", "k", False, [("offset", 0, 4)])) == expected
    fetched = [c for c in host.calls if not c[0].endswith("_status")]
    assert bool(fetched) == (status != 0)


@pytest.mark.parametrize("status, message", [
    (3, "Invalid ZarrPeekResult value from Python"),
    (-1, "out of range"),
    (256, "out of range"),
    ("1", "cannot be interpreted as an integer"),
])
def test_bad_status_answers_end_the_operation(host, status, message):
    host.status = status
    with pytest.raises(Exception) as info:
        run(read("s", "k", False, [("suffix", 4)]))
    assert message in str(info.value)


@pytest.mark.parametrize("value, expected", [
    (b"abc", b"abc"),
    (bytearray(b"abc"), b"abc"),
    ([97, 98, 99], b"abc"),
    (b"", b""),
    (None, None),  # the host's way to say the key is absent
])
def test_fetch_results(host, value, expected):
    host.value = value
    assert run(read("s", "k", True, None)) == expected


@pytest.mark.parametrize("value, message", [
    ("abc", "Failed to extract bytes from Python object"),
    ([1, 256], "Failed to extract bytes from Python object"),
    (KeyError("k"), "Failed to await future"),
])
def test_bad_fetch_results_end_the_operation(host, value, message, capfd, caplog):
    host.value = value
    with pytest.raises(Exception) as info:
        run(read("s", "k", True, None))
    assert message in str(info.value)
    # Reported once, as the call's failure, and not printed where the read failed.
    assert [r.getMessage() for r in caplog.records if r.name == "vorla"] == [
        str(info.value).removeprefix("vorla task failed: ")]
    assert capfd.readouterr().err == ""


async def over_long():
    raise PermissionError("403 Forbidden: " + "x" * 300)


def raising_status(*args):
    raise LookupError('no store named "s"')


# A text that quotes a long value as vorla's messages do, and one whose quote is not one of them.
QUOTING_TEXT = 'no store named "' + "s" * 200 + '..." (300 bytes): register one'
BODY_TEXT = '403 Forbidden: {"message": "' + "y" * 400 + '"}'


def raising_quoting_text(*args):
    raise LookupError(QUOTING_TEXT)


# What failed, for which key of which store, and the Python error (type and text, cut after 200
# bytes, never inside a value it quotes) it wraps: a service can say what went wrong without
# reading standard error. Each case sets what the fake host answers, or replaces one of its
# functions.
HOST_FAILURES = [
    ({"value": PermissionError("403 Forbidden: s/k")}, True,
     'Failed to await future for key "k" of store "s": PermissionError: 403 Forbidden: s/k'),
    ({"value": over_long}, True,
     'Failed to await future for key "k" of store "s": PermissionError: 403 Forbidden: '
     + "x" * (200 - len("PermissionError: 403 Forbidden: ")) + "... (332 bytes)"),
    ({"zarr_get": lambda *args: 7}, True,
     'Failed to await future for key "k" of store "s": '
     "TypeError: An asyncio.Future, a coroutine or an awaitable is required"),
    ({"value": "abc"}, True,
     'Failed to extract bytes from Python object for key "k" of store "s": '
     "the answer is a 'str' object, not bytes"),
    ({"value": [1, 256]}, True,
     'Failed to extract bytes from Python object for key "k" of store "s": '
     "item 1 of the 'list' answer is not an integer from 0 to 255"),
    ({"zarr_get_range_from_end_status": raising_status}, False,
     'Failed to call vorla.zarr.zarr_get_range_from_end_status for key "k" of store "s": '
     'LookupError: no store named "s"'),
    # The cut never falls inside a value the text quotes: the value keeps its closing quote and
    # its length; a quote that closes beyond a quoted value's reach is cut as any text.
    ({"zarr_get_range_from_end_status": raising_quoting_text}, False,
     'Failed to call vorla.zarr.zarr_get_range_from_end_status for key "k" of store "s": '
     'LookupError: no store named "' + "s" * 200 + '..." (300 bytes)... ('
     + str(len("LookupError: " + QUOTING_TEXT)) + " bytes)"),
    ({"value": PermissionError(BODY_TEXT)}, True,
     'Failed to await future for key "k" of store "s": '
     + ("PermissionError: " + BODY_TEXT)[:200] + "... ("
     + str(len("PermissionError: " + BODY_TEXT)) + " bytes)"),
    ({"status": "1"}, False,
     'Invalid ZarrPeekResult value from Python for key "k" of store "s": '
     "'str' object cannot be interpreted as an integer"),
]


@pytest.mark.parametrize("answers, waits, expected", HOST_FAILURES)
def test_host_failures_name_the_key_the_store_and_the_python_error(host, answers, waits, expected):
    for name, answer in answers.items():
        setattr(host, name, answer)
    with pytest.raises(bridge.TaskFailure) as info:
        run(read("s", "k", waits, None if waits else [("suffix", 4)]))
    assert str(info.value) == "vorla task failed: " + expected


def test_a_long_key_and_store_are_quoted_cut(host, caplog):
    # A million-character path: the message (and what is logged of it) quotes its start.
    host.value = PermissionError("403 Forbidden")
    with pytest.raises(bridge.TaskFailure) as info:
        run(read("s" * 1_000_000, "k/" * 500_000, True, None))
    message = str(info.value)
    assert message == ("vorla task failed: Failed to await future for key "
                       f'"{"k/" * 100}..." (1000000 bytes) of store "{"s" * 200}..." (1000000 bytes): '
                       "PermissionError: 403 Forbidden")
    assert all(len(r.getMessage()) < 1000 for r in caplog.records)


class HugeLength(list):
    """A fetch answer whose claimed length no buffer can be reserved for: the bridge's conversion
    fails in C++, not in Python."""

    def __len__(self):
        return sys.maxsize


def test_a_fetch_answer_that_fails_in_conversion_still_ends_the_read(host, capfd):
    host.value = HugeLength([1, 2])
    with pytest.raises(bridge.TaskFailure, match="Failed to await future"):
        run(asyncio.wait_for(read("s", "k", True, None), 30))


# ---- handing the outcome to Python ----------------------------------------------------------------

async def within_deadline(function, *args):
    """The call's outcome; a call that never resolves fails the test instead of hanging it."""
    return await asyncio.wait_for(function(*args), 30)


@pytest.mark.parametrize("message, expected", [
    (b"plain", "plain"),
    (b"metadata is not valid JSON; last read: '}\xd5'", "metadata is not valid JSON; last read: '}\ufffd'"),
    (b"\xe2\x82 cut short, \xed\xa0\x80 a surrogate, \xf0\x9f\x98\x80 kept",
     "\ufffd cut short, \ufffd\ufffd\ufffd a surrogate, \U0001F600 kept"),
])
def test_failure_messages_of_any_bytes_end_the_call(message, expected, capfdbinary, caplog):
    with pytest.raises(bridge.TaskFailure) as info:
        run(within_deadline(bridge.fail_with, message))
    assert str(info.value) == "vorla task failed: " + expected
    # The report is one record of the "vorla" logger with the same text, and nothing else is
    # written past the host's logging.
    assert [(r.name, r.levelno, r.getMessage()) for r in caplog.records] == [
        ("vorla", logging.ERROR, expected)]
    assert capfdbinary.readouterr().err == b""


def test_log_records_of_any_bytes_reach_python_as_text(caplog):
    with caplog.at_level(logging.INFO, logger="vorla_core.bindings.python"):
        bridge.log_bytes(b"metadata at \"x/zarr.json\": last read: '}\xd5'")
    assert [r.getMessage() for r in caplog.records] == ["metadata at \"x/zarr.json\": last read: '}\ufffd'"]


@pytest.mark.parametrize("kind, exception, text", [
    ("python", ValueError, "the answer cannot be converted"),
    ("cpp", bridge.TaskFailure, "vorla task failed: the answer cannot be made \ufffd"),
    ("text", UnicodeDecodeError, "can't decode byte 0xd5"),
])
def test_an_answer_that_cannot_be_handed_over_still_ends_the_call(kind, exception, text):
    with pytest.raises(exception) as info:
        run(within_deadline(bridge.answer_raising, kind))
    assert text in str(info.value)


def test_waiting_store_never_asks_status_and_ranges_keep_their_order(host):
    result = run(read("s", "k", True, [("offset", 2**32 + 5, 3), ("suffix", 2), ("offset", 0, 1)]))
    assert len(result) == 3
    assert host.calls == [
        ("zarr_get_range_from_offset", "s", "k", 2**32 + 5, 3),
        ("zarr_get_range_from_end", "s", "k", 2),
        ("zarr_get_range_from_offset", "s", "k", 0, 1),
    ]


def test_whole_values_wait_even_when_not_waiting_for_ranges(host):
    host.status = 0
    assert run(read("s", "k", False, None)) == b"0123456789"
    assert [c[0] for c in host.calls] == ["zarr_get"]


def test_open_ended_range_is_refused(host):
    with pytest.raises(Exception) as info:
        run(read("s", "k", True, [("open", 3)]))
    assert "Unsupported ByteRange variant" in str(info.value)


def test_cancelled_call_delivers_nothing(host, capfd):
    started = threading.Event()

    async def never():
        started.set()
        await asyncio.Event().wait()

    host.value = never

    async def main():
        awaitable = bridge.read("s", "k", True, None)
        while not started.is_set():
            await asyncio.sleep(0.01)
        awaitable.cancel()
        with pytest.raises(asyncio.CancelledError):
            await awaitable
        await asyncio.sleep(0.2)  # a late result would arrive here
        return awaitable

    awaitable = run(main())
    assert awaitable.cancelled()
    assert "InvalidStateError" not in capfd.readouterr().err


def test_reads_run_on_the_callers_loop_with_many_calls_and_two_threads(host):
    host.value = b"x"

    async def many():
        loop = asyncio.get_running_loop()
        results = await asyncio.gather(*(bridge.read("s", str(i), True, None) for i in range(50)))
        return loop, results

    outcomes = {}

    def in_thread(name):
        outcomes[name] = asyncio.run(many())

    threads = [threading.Thread(target=in_thread, args=(n,)) for n in ("a", "b")]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    loops = {id(outcomes[n][0]) for n in outcomes}
    assert len(loops) == 2
    for loop, results in outcomes.values():
        assert results == [b"x"] * 50
    assert {id(l) for l in host.loops} == loops


def test_host_module_serves_directory_and_mapping_stores(tmp_path):
    import vorla.zarr as host_module
    (tmp_path / "a").mkdir()
    (tmp_path / "a" / "zarr.json").write_bytes(b"0123456789")
    host_module.register_directory_store("dir", tmp_path)
    host_module.register_mapping_store("mem", {"a/zarr.json": b"0123456789"})
    try:
        for name in ("dir", "mem"):
            assert host_module.zarr_get_status(name, "a/zarr.json") == 1
            assert host_module.zarr_get_status(name, "missing") == 2
            assert host_module.zarr_get_range_from_offset_status(name, "missing", 0, 1) == 2
            assert asyncio.run(host_module.zarr_get(name, "a/zarr.json")) == b"0123456789"
            assert asyncio.run(host_module.zarr_get(name, "missing")) is None
            assert asyncio.run(host_module.zarr_get_range_from_offset(name, "a/zarr.json", 2, 3)) == b"234"
            assert asyncio.run(host_module.zarr_get_range_from_end(name, "a/zarr.json", 4)) == b"6789"
        # Keys never reach outside the directory.
        assert host_module.zarr_get_status("dir", "../" + tmp_path.name + "/a/zarr.json") == 2
        # A store nobody registered or described is named, at the call, not read as empty.
        for function, args in ((host_module.zarr_get_status, ()), (host_module.zarr_get, ()),
                               (host_module.zarr_get_range_from_end, (4,))):
            with pytest.raises(LookupError, match='no store named "unknown-store"'):
                function("unknown-store", "a/zarr.json", *args)
    finally:
        host_module.unregister_store("dir")
        host_module.unregister_store("mem")


@pytest.mark.parametrize("text", [
    "a",
    "plain ASCII text",
    "\U0001F600 non-BMP \u00e9\u4e2d",
    "".join(f'<circle cx="{i % 97}" cy="{i % 13}" fill="rgb(1, 2, 3)" opacity="1" r="2"/>\n'
            for i in range(3000)),
])
def test_compression_matches_the_reference_compressor(text):
    from lzstring import LZString
    # The reference works on code points; give it the UTF-16 units vorla compresses.
    raw = text.encode("utf-16-be")
    utf16 = "".join(chr(int.from_bytes(raw[i:i + 2], "big")) for i in range(0, len(raw), 2))
    expected = b"".join(ord(u).to_bytes(2, "big") for u in LZString().compress(utf16))
    assert bridge.lzstring(text) == expected
