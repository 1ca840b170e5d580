"""jshn.sh under BusyBox ash, with the jshn command of this build."""
import json
import os
import subprocess
from pathlib import Path

import pytest

BUILD = Path(os.environ.get("VAMO_BUILD", Path(__file__).resolve().parents[3] / "build" / "host"))
JSHN = BUILD / "platform" / "libubox" / "jshn"
JSHN_SH = Path(__file__).resolve().parents[1] / "jshn.sh"


def sh(script, *args, cwd=None):
    r = subprocess.run(["/bin/busybox", "sh", "-c", f". {JSHN_SH}\n{script}", "sh", *args],
                       capture_output=True, text=True, timeout=30, cwd=cwd,
                       env={"PATH": "/usr/bin:/bin", "JSHN": str(JSHN)})
    return r


# The watchdog's modem choice: first primary entry, else the last built-in one.
GET_MODEM = r"""
get_modem() {
	local keys k id builtin primary candidate= chosen=
	json_load_file "$1" 2>/dev/null || { echo; return 0; }
	json_select modems 2>/dev/null || { echo; return 0; }
	json_get_keys keys
	for k in $keys; do
		json_select "$k" || continue
		json_get_var id id
		json_get_var builtin builtin
		json_get_var primary primary
		json_select ..
		[ -n "$builtin" ] && [ -n "$id" ] && candidate=$id
		if [ -n "$primary" ] && [ -n "$id" ]; then
			chosen=$id
			break
		fi
	done
	echo "${chosen:-$candidate}"
}
get_modem "$1"
"""


@pytest.mark.parametrize("modems,expected", [
    ([{"id": "1", "builtin": True}, {"id": "2", "primary": True}, {"id": "3", "builtin": True}], "2"),
    ([{"id": "1", "builtin": True}, {"id": "3", "builtin": True}], "3"),
    # Members in document order, not sorted by key.
    ({"zeta": {"id": "5", "builtin": True}, "alpha": {"id": "6", "builtin": True}}, "6"),
    ({"zeta": {"id": "5", "primary": True}, "alpha": {"id": "6", "primary": True}}, "5"),
    # false reads as "0" and counts; null and "" do not.
    ([{"id": "4", "primary": False}, {"id": "9", "primary": True}], "4"),
    ([{"id": "4", "primary": None}, {"id": "8", "builtin": ""}, {"id": "9", "builtin": 1}], "9"),
    ([{"primary": True}, {"id": "2"}], ""),
    ([], ""),
])
def test_modem_choice_from_board_json(tmp_path, modems, expected):
    board = tmp_path / "board.json"
    board.write_text(json.dumps({"model": {"id": "lh-62"}, "modems": modems}, indent="\t"))
    r = sh(GET_MODEM, str(board))
    assert (r.returncode, r.stdout) == (0, expected + "\n")


def test_modem_choice_without_modems_or_file(tmp_path):
    board = tmp_path / "board.json"
    board.write_text('{"model": {"id": "lh-62"}}')
    assert sh(GET_MODEM, str(board)).stdout == "\n"
    assert sh(GET_MODEM, str(tmp_path / "missing.json")).stdout == "\n"


DOC = {"name": "it's \"quoted\"\nline two", "n": -42, "big": 9999999999, "pi": 1.5, "on": True,
       "off": False, "none": None, "a-b": "dash", "list": [1, "two", {"x": "$(touch pwned)"}],
       "obj": {"k2": "v2", "k1": "v1"}}


def test_load_reads_types_keys_and_values_in_order(tmp_path):
    r = sh(r"""
json_load "$1" || exit 1
json_get_keys keys; echo "keys=$keys"
for k in $keys; do json_get_type t "$k"; printf '%s:%s ' "$k" "$t"; done; echo
json_get_var v name; printf 'name=%s|\n' "$v"
json_get_vars n big pi on off none
echo "n=$n big=$big pi=$pi on=$on off=$off none=[$none]"
json_get_var v a-b; echo "dash=$v"
json_get_var v absent fallback; echo "absent rc=$? v=$v"
json_get_values vals list; json_get_keys lkeys list; echo "lkeys=$lkeys"
json_select list; json_select 3; json_get_var x x; echo "x=$x"; json_select ..; json_select ..
json_select obj; json_get_keys k; echo "obj keys=$k"; json_select
json_is_a list array && json_is_a obj object && ! json_is_a name int && echo types-ok
json_select name; echo "select scalar rc=$?"
""", json.dumps(DOC), cwd=tmp_path)
    assert r.stdout.splitlines() == [
        "keys=name n big pi on off none a-b list obj",
        "name:string n:int big:int pi:double on:boolean off:boolean none:null a-b:string "
        "list:array obj:object ",
        "name=it's \"quoted\"", "line two|",
        "n=-42 big=9999999999 pi=1.5 on=1 off=0 none=[]",
        "dash=dash",
        "absent rc=1 v=fallback",
        "lkeys=1 2 3",
        "x=$(touch pwned)",
        "obj keys=k2 k1",
        "types-ok",
        "select scalar rc=1",
    ]
    assert not (tmp_path / "pwned").exists()


def test_dump_writes_what_was_built_and_loaded():
    r = sh(r"""
json_init
json_add_string message "say \"hi\" / it's"
json_add_int count 3
json_add_boolean up 1
json_add_array items
json_add_string "" a
json_add_object ""
json_add_int inner 1
json_close_object
json_close_array
json_add_object nested
json_add_double d 2.5
json_add_null z
json_close_object
json_add_string count replaced
json_dump
json_load "$(json_dump)"
json_dump -i
""")
    assert r.returncode == 0, r.stderr
    compact, pretty = r.stdout.split("\n", 1)
    expected = {"message": "say \"hi\" / it's", "count": "replaced", "up": True,
                "items": ["a", {"inner": 1}], "nested": {"d": 2.5, "z": None}}
    assert json.loads(compact) == expected
    assert list(json.loads(compact)) == list(expected)
    assert json.loads(pretty) == expected
    assert pretty.startswith('{\n\t"message": ')


def test_round_trip_of_a_loaded_document():
    r = sh('json_load "$1" && json_dump', json.dumps(DOC))
    assert json.loads(r.stdout) == DOC
    assert list(json.loads(r.stdout)) == list(DOC)


def test_bad_text_is_refused_and_keeps_the_document(tmp_path):
    r = sh(r"""
json_load '{"keep": "me"}'
json_load '{"broken": ' ; echo "rc=$?"
json_load '[1, 2]' ; echo "rc=$?"
json_load_file "$1" ; echo "rc=$?"
json_get_var v keep; echo "keep=$v"
""", str(tmp_path / "missing.json"))
    assert r.stdout.splitlines() == ["rc=1", "rc=1", "rc=1", "keep=me"]
    assert "Failed to parse message data" in r.stderr


def test_for_each_item_walks_arrays_and_objects():
    r = sh(r"""
show() { json_get_type t "$2"; echo "$2=$1 ($t) $3"; }
json_load '{"arr": ["x", "y"], "obj": {"b": "1", "a": {"id": "2"}}}'
json_for_each_item show arr extra
json_for_each_item show obj extra
json_get_keys k; echo "back at top: $k"
""")
    lines = r.stdout.splitlines()
    assert lines[:3] == ["1=x (string) extra", "2=y (string) extra", "b=1 (string) extra"]
    assert lines[3].startswith("a=J_") and lines[3].endswith("(object) extra")
    assert lines[4] == "back at top: arr obj"


def test_jshn_read_output_is_shell_safe():
    r = subprocess.run([str(JSHN), "-r", json.dumps({"k'x": "a'b; $(id)"})],
                       capture_output=True, text=True)
    assert r.returncode == 0
    assert r.stdout == "json_init;\njson_add_string 'k'\\''x' 'a'\\''b; $(id)';\n"
