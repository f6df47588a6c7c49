"""File names that are not valid UTF-8 (Linux): given as bytes, or as str
with the lone surrogates of os.fsdecode, they reach the library as those
surrogates, and are either looked up or refused with an error, never
missed in silence."""

from __future__ import annotations

import json
import os
import shutil
from collections.abc import Callable
from pathlib import Path

import pytest
from conftest import Known, run_tool

import quillon

# The Latin-1 bytes of the fixture's "bädÿname" (UTF-8 there), and its content.
LATIN1_NAME = b"b\xe4d\xffname"
UTF8_NAME = "b\u00e4d\u00ffname"


@pytest.fixture
def latin1_file(known: Known, tmp_path: Path) -> bytes:
    path = os.fsencode(tmp_path) + b"/" + LATIN1_NAME
    with open(path, "wb") as out:
        out.write(known.files[UTF8_NAME].read_bytes())
    return path


def as_str(path: bytes) -> str:
    return os.fsdecode(path)


@pytest.mark.parametrize("form", [bytes, as_str])
def test_the_name_key_takes_the_low_byte_of_each_unit(db: quillon.Database, form: Callable[[bytes], object]) -> None:
    # b"\xe9" stands for U+DCE9 and keys as the Latin-1 byte 0xE9, as the
    # listed "café.txt" does: an explicit size needs no file.
    size = len("caf\u00e9 on Linux".encode())
    assert db.exists(form(b"/anywhere/caf\xe9.txt"), size)
    assert not db.exists(form(b"/anywhere/caf\xe9.txt"), size + 1)


def expected_hash(known: Known) -> int | None:
    return quillon.content_hash(known.files[UTF8_NAME])


def scanned(db: quillon.Database, path: object) -> quillon.Record | None:
    result = next(db.scan([path], jobs=1))
    if result.error is not None:
        raise result.error
    return result.record


# Each lookup of the non-UTF-8 name and what it must give, the library
# mapping the surrogates back to bytes.
LOOKUPS: dict[str, tuple[Callable[[quillon.Database, object], object], Callable[[Known], object]]] = {
    "content_hash": (lambda db, path: quillon.content_hash(path), expected_hash),
    "find": (lambda db, path: db.find(path), lambda known: quillon.Record(1, "vendor-tools")),
    "exists by the file's size": (lambda db, path: db.exists(path), lambda known: True),
    "scan": (scanned, lambda known: quillon.Record(1, "vendor-tools")),
}


@pytest.mark.parametrize("form", [bytes, as_str])
@pytest.mark.parametrize("lookup", sorted(LOOKUPS))
def test_a_name_that_is_not_utf8_is_looked_up(
    db: quillon.Database, known: Known, latin1_file: bytes, lookup: str, form: Callable[[bytes], object]
) -> None:
    call, expected = LOOKUPS[lookup]
    assert call(db, form(latin1_file)) == expected(known)


def test_a_database_whose_name_is_not_utf8_opens(known: Known, tmp_path: Path) -> None:
    path = os.fsencode(tmp_path) + b"/kn\xf6wn.kfix"
    shutil.copyfile(known.path, path)
    with quillon.open(path) as db:
        assert db.files_count == 6


@pytest.mark.parametrize("form", [bytes, as_str])
@pytest.mark.parametrize("lookup", sorted(LOOKUPS))
def test_a_name_that_is_not_utf8_is_never_missed_in_silence(
    db: quillon.Database, known: Known, latin1_file: bytes, lookup: str, form: Callable[[bytes], object]
) -> None:
    # Whatever the library in use does with such names: the right answer,
    # or an error that says the name was refused.
    call, expected = LOOKUPS[lookup]
    try:
        answer = call(db, form(latin1_file))
    except quillon.UnsupportedNameError as error:
        assert error.filename == form(latin1_file)
        assert "not valid UTF-8" in str(error)
    else:
        assert answer == expected(known)


@pytest.mark.parametrize("lookup", ["content_hash", "find"])
def test_a_sampled_executable_under_such_a_name_is_never_missed(
    db: quillon.Database, known: Known, tmp_path: Path, lookup: str
) -> None:
    # Over 16 KiB, so a refused name and a file without a hash both make the
    # library fail: the package must tell them apart.
    path = os.fsencode(tmp_path) + b"/t\xf6ol.exe"
    with open(path, "wb") as out:
        out.write(known.files["tool.exe"].read_bytes())
    expected = {
        "content_hash": quillon.content_hash(known.files["tool.exe"]),
        "find": quillon.Record(1, "vendor-tools"),
    }[lookup]
    try:
        answer = LOOKUPS[lookup][0](db, path)
    except quillon.UnsupportedNameError:
        return
    assert answer == expected


def test_a_database_whose_name_is_not_utf8_opens_or_says_why(known: Known, tmp_path: Path) -> None:
    path = os.fsencode(tmp_path) + b"/kn\xf6wn.kfix"
    shutil.copyfile(known.path, path)
    try:
        db = quillon.open(path)
    except quillon.UnsupportedNameError:
        return
    with db:
        assert db.files_count == 6


@pytest.mark.parametrize(
    ("content", "lookup", "answer"),
    [
        (b"x" * 20000, "content_hash", None),  # no content hash, whatever the name
        (b"x" * 20000, "find", None),
        (b"never listed", "exists by the file's size", False),
    ],
)
def test_answers_that_need_no_name_mapping(
    db: quillon.Database, tmp_path: Path, content: bytes, lookup: str, answer: object
) -> None:
    path = os.fsencode(tmp_path) + b"/unl\xefsted"
    with open(path, "wb") as out:
        out.write(content)
    assert LOOKUPS[lookup][0](db, path) == answer


def test_a_missing_file_with_such_a_name_is_missing(db: quillon.Database, tmp_path: Path) -> None:
    path = os.fsencode(tmp_path) + b"/m\xefssing"
    for call in (db.find, db.exists, quillon.content_hash):
        with pytest.raises(FileNotFoundError):
            call(path)


def test_the_package_and_the_tool_agree_on_such_a_name(db: quillon.Database, known: Known, latin1_file: bytes) -> None:
    # The tool shows the name escaped and gives its bytes in hex; the
    # package takes those bytes and finds what the tool found.
    name = os.fsdecode(latin1_file)
    hashed = json.loads(run_tool("hash", "--json", name).stdout)
    assert bytes.fromhex(hashed["path_bytes"]) == latin1_file
    assert "\\xe4" in hashed["path"] and "\\xff" in hashed["path"]
    assert int(hashed["hash"], 16) == quillon.content_hash(latin1_file)
    found = json.loads(run_tool("find", "--json", known.path, name).stdout)
    assert (found["status"], found["tag"], found["package"]) == ("found", 1, "vendor-tools")
    assert db.find(latin1_file) == quillon.Record(found["tag"], found["package"])
    exists = json.loads(run_tool("exists", "--json", known.path, name).stdout)
    assert exists["status"] == "found" and db.exists(latin1_file)


# Bytes that are not UTF-8 in every way the decoders tell apart: a lone
# continuation byte, a cut sequence, an overlong form, a surrogate spelt in
# UTF-8, a code point past U+10FFFF; and a valid character outside the BMP,
# which is a surrogate pair in UTF-16.
TRICKY_NAMES = [
    b"lone\x80",
    b"cut\xe2\x82x",
    b"overlong\xc0\x80",
    b"spelt\xed\xa0\x80",
    b"past\xf4\x90\x80\x80",
    b"pair\xf0\x9f\x98\x80",
    b"mixed\xff\xc3\xa9",
]


def test_the_package_keys_every_name_as_the_tool_does(tmp_path: Path) -> None:
    # The tool converts each name to UTF-16 by its own rules when it builds;
    # the package by Python's surrogateescape when it looks up: a name key
    # that differed would miss the file.
    directory = os.fsencode(tmp_path) + b"/tree"
    os.mkdir(directory)
    paths = []
    for index, name in enumerate(TRICKY_NAMES):
        path = directory + b"/" + name
        with open(path, "wb") as out:
            out.write(b"content %d" % index)
        paths.append(path)
    output = tmp_path / "tricky.kfix"
    run_tool("build", "-q", "-o", output, os.fsdecode(directory))
    with quillon.open(output) as db:
        for path in paths:
            assert db.exists(path), path
            assert db.exists(os.fsdecode(path)), path
            assert db.find(path) is not None, path
        # The name alone: no file needed, the key is the same.
        assert db.exists(b"/elsewhere/" + TRICKY_NAMES[3], len(b"content 3"))
