#!/usr/bin/env python3
"""Turns tables.txt, the description of the library database's tables, into rows.h, rows.cc,
table_names.h and value_sets.h.

Usage: gen_tables.py <tables.txt> <output folder>

rows.h declares, per table, the row record and the value set with their operations (the outbox
payload among them); rows.cc defines the table descriptions, allTables() and the operations, which
call the shared helpers of row_codec.h; table_names.h holds the table and column names that
hand-written SQL uses; value_sets.h declares the value sets of new rows that arrive from outside
(`new` lines), whose operations rows.cc defines. The format of tables.txt is explained at its top.
"""
import os
import re
import sys

NOW = "(CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER))"
CPP_TYPES = {
    "text": "std::string",
    "integer": "std::int64_t",
    "boolean": "bool",
    "time": "DateTime",
    "real": "double",
    "blob": "Blob",
}
INITIALIZERS = {"integer": " = 0", "boolean": " = false", "real": " = 0.0"}
PAYLOAD_FORMS = ("utc", "null", "json")
# How a `new` value set fills a slot: always (a plain field), as the caller fills it (a `Value`
# slot), or only when given (an optional field; none leaves the slot absent).
NEW_MODES = ("required", "slot", "given")
NEW_FIELDS = {
    "required": "  {base} {field}{init};",
    "slot": "  Value<{base}> {field};",
    "given": "  std::optional<{base}> {field};",
}


class Column:
    def __init__(self, name, kind, nullable, default, constraint, autoincrement, field):
        self.name = name
        self.kind = kind
        self.nullable = nullable
        self.default = default
        self.constraint = constraint
        self.autoincrement = autoincrement
        self.field = field or camel(name)


class Table:
    def __init__(self, sql_name, kind_name, record, value_set, rowid):
        self.sql_name = sql_name
        self.kind_name = kind_name
        self.record = record
        self.value_set = value_set
        self.rowid = rowid
        self.key = None
        self.uniques = []
        self.columns = []
        self.payload = None  # the words of the payload lines, or None when the table has none
        self.new_values = None  # (struct, function) of the `new` value set, or None
        self.new_slots = []  # (mode, column name) in the struct's order

    @property
    def pascal(self):
        return "".join(p[:1].upper() + p[1:] for p in self.sql_name.split("_"))


def constant(name):
    """The C++ constant of a SQL name: kChordproText for chordpro_text."""
    return "k" + "".join(p[:1].upper() + p[1:] for p in name.split("_"))


def camel(name):
    parts = name.split("_")
    return parts[0] + "".join(p[:1].upper() + p[1:] for p in parts[1:])


def strip_comment(raw):
    """The line without its comment: a # outside single-quoted SQL text and its rest."""
    quoted = False
    for i, ch in enumerate(raw):
        if ch == "'":
            quoted = not quoted
        elif ch == "#" and not quoted:
            return raw[:i].rstrip()
    return raw.rstrip()


def split_words(line):
    """Words separated by blanks; a single-quoted SQL text stays one word with its quotes."""
    return re.findall(r"(?:'(?:[^']|'')*'|[^\s'])+", line)


def fail(path, number, message):
    sys.exit(f"{path}:{number}: {message}")


def parse_column(path, number, words):
    name, kind = words[0], words[1]
    nullable = kind.endswith("?")
    kind = kind.rstrip("?")
    if kind not in CPP_TYPES:
        fail(path, number, f"unknown column kind {kind}")
    default = constraint = field = None
    autoincrement = False
    i = 2
    while i < len(words):
        word = words[i]
        if word == "default":
            default = words[i + 1]
            if default == "now":
                default = NOW
            i += 2
        elif word == "field":
            field = words[i + 1]
            i += 2
        elif word == "autoincrement":
            autoincrement = True
            i += 1
        elif word == "constraint":
            constraint = " ".join(words[i + 1:])
            break
        else:
            fail(path, number, f"unexpected {word}")
    return Column(name, kind, nullable, default, constraint, autoincrement, field)


def parse(path):
    groups, tables = {}, []
    current = None  # the list that column lines go into
    table = None
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = strip_comment(raw)
            if not line.strip():
                continue
            words = split_words(line)
            if not raw[0].isspace():
                if words[0] == "group":
                    current = groups.setdefault(words[1], [])
                    table = None
                elif words[0] == "table":
                    # table <sql> <Kind> row <Record> values <ValueSet>|none [norowid]
                    if len(words) < 7 or words[3] != "row" or words[5] != "values":
                        fail(path, number, "expected: table <sql> <Kind> row <Record> values <ValueSet>|none [norowid]")
                    value_set = None if words[6] == "none" else words[6]
                    table = Table(words[1], words[2], words[4], value_set, "norowid" not in words[7:])
                    tables.append(table)
                    current = table.columns
                else:
                    fail(path, number, f"unexpected {words[0]}")
                continue
            if current is None:
                fail(path, number, "column outside a group or table")
            if table is not None and words[0] == "key" and table.key is None and len(words) == 2:
                table.key = words[1]
            elif table is not None and words[0] == "outbox" and words[1:2] != ["text"] and words[1:2] != ["text?"]:
                table.payload = (table.payload or []) + words[1:]
            elif table is not None and words[0] == "new" and len(words) >= 2 and words[1].rstrip("?") not in CPP_TYPES:
                if words[1] in NEW_MODES:
                    table.new_slots += [(words[1], w) for w in words[2:]]
                elif len(words) == 3 and table.new_values is None:
                    table.new_values = (words[1], words[2])
                else:
                    fail(path, number, "expected: new <Struct> <function>, or new required|slot|given <column>...")
            elif table is not None and words[0] == "unique":
                table.uniques.append([w.strip() for w in " ".join(words[1:]).split(",")])
            elif words[0] == "use":
                current.extend(groups[words[1]])
            else:
                current.append(parse_column(path, number, words))
    for t in tables:
        names = [c.name for c in t.columns]
        if t.key not in names:
            sys.exit(f"{path}: table {t.sql_name} has no key column {t.key}")
        for u in t.uniques:
            for c in u:
                if c not in names:
                    sys.exit(f"{path}: unique key of {t.sql_name} names unknown column {c}")
        if len(set(names)) != len(names):
            sys.exit(f"{path}: table {t.sql_name} repeats a column")
        if "kTable" in [constant(n) for n in names]:
            sys.exit(f"{path}: table {t.sql_name}: a column's constant would be kTable")
        if t.payload is not None:
            t.payload = payload_items(path, t)
        if t.new_slots and not t.new_values:
            sys.exit(f"{path}: table {t.sql_name} has new slots without a `new <Struct> <function>` line")
        if t.new_values:
            if not t.value_set:
                sys.exit(f"{path}: new values of {t.sql_name} need a value set")
            slots = [name for _, name in t.new_slots]
            for name in slots:
                if name not in names:
                    sys.exit(f"{path}: new values of {t.sql_name} name unknown column {name}")
            if len(set(slots)) != len(slots):
                sys.exit(f"{path}: new values of {t.sql_name} name a column twice")
    return tables


def payload_items(path, t):
    """The payload's keys in order as (column, form) pairs; `*` expanded to the unnamed columns."""
    by_name = {c.name: c for c in t.columns}
    named, omitted, stars = [], set(), 0
    for word in t.payload:
        if word == "*":
            stars += 1
            continue
        name = word[1:] if word.startswith("-") else word.split(":")[0]
        if name not in by_name:
            sys.exit(f"{path}: payload of {t.sql_name} names unknown column {name}")
        if name in named or name in omitted:
            sys.exit(f"{path}: payload of {t.sql_name} names {name} twice")
        if word.startswith("-"):
            omitted.add(name)
        else:
            named.append(name)
            form = word.split(":")[1] if ":" in word else None
            if form is not None and form not in PAYLOAD_FORMS:
                sys.exit(f"{path}: payload of {t.sql_name}: unknown form {form}")
            if form == "utc" and by_name[name].kind != "time":
                sys.exit(f"{path}: payload of {t.sql_name}: {name} is not a time")
            if form == "json" and by_name[name].kind != "text":
                sys.exit(f"{path}: payload of {t.sql_name}: {name} is not a text")
    if stars != 1:
        # Without the place for the columns not named, a column added later would miss the payload.
        sys.exit(f"{path}: outbox payload of {t.sql_name} needs one *")
    if t.value_set is None:
        sys.exit(f"{path}: payload of {t.sql_name} needs a value set")
    rest = [(c.name, None) for c in t.columns if c.name not in named and c.name not in omitted]
    items = []
    for word in t.payload:
        if word == "*":
            items += rest
        elif not word.startswith("-"):
            name, _, form = word.partition(":")
            items.append((name, form or None))
    return items


def cpp_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def field_type(c):
    base = CPP_TYPES[c.kind]
    return f"std::optional<{base}>" if c.nullable else base


def header(tables):
    out = [
        "// Generated by gen_tables.py from tables.txt; edit tables.txt instead.",
        "//",
        "// One row record and one insert/update value set per table of the library database.",
        "// Records hold one field per column in column order; value sets hold one `Value` slot per",
        "// column (absent, present, or present null). See tables.txt for the columns themselves.",
        "#pragma once",
        "",
        "#include <cstddef>",
        "#include <cstdint>",
        "#include <optional>",
        "#include <string>",
        "#include <string_view>",
        "",
        "#include <nlohmann/json_fwd.hpp>",
        "",
        '#include "database/date_time.h"',
        '#include "database/schema.h"',
        '#include "database/sql_value.h"',
        '#include "database/value.h"',
        "",
        "namespace qzv::database {",
        "",
        "class ResultRow;",
        "class Statement;",
        "",
        "// Per table:",
        "// - the row record: toString() gives \"Song(createdAt: ..., ...)\", toJson() one member per field",
        "//   (times as epoch milliseconds), == compares every field (NaN equals nothing, 0.0 equals -0.0;",
        "//   a record equals itself);",
        "// - map<Table>Row(row, alias): the record from a result row whose keys are the column names,",
        "//   after `alias` and a point when an alias is given; throws RowMappingError;",
        "// - readRow<Record>(statement, first): the same from the current row of a statement that selects",
        "//   the table's columns in table order from column `first` on;",
        "// - columnMap(record): every column, a null field bound as NULL, so that writing a record writes",
        "//   the whole row;",
        "// - the value set: toString() gives \"SongsCompanion(id: Value(x), title: Value.absent(), ...)\",",
        "//   == and hash() compare the present columns and their stored values;",
        "// - presentColumns(values): the present slots, a present null kept (the value check's input);",
        "// - columnMap(values): the present slots; a present null in a NOT NULL column throws",
        "//   ColumnTypeError;",
        "// - toCompanion(row): the row as a value set, every column present;",
        "// - for the tables whose outbox payload tables.txt describes: changePayloadJson(values) and",
        "//   changePayload(values) (its text), the present slots under their column names in the order",
        "//   and forms tables.txt gives (an absent slot left out, a present null as null, times as ISO",
        "//   8601 text in their own zone unless converted to UTC).",
        "template <class Record>",
        "Record readRow(const Statement& statement, int firstColumn = 0);",
        "template <class Record>",
        "Record mapRow(const ResultRow& row, std::string_view alias = {});",
        "",
        "template <class... T>",
        "struct TypeList {};",
        "",
        "// The text of an outbox payload: compact JSON, invalid UTF-8 replaced.",
        "std::string payloadText(const nlohmann::ordered_json& payload);",
        "",
    ]
    for t in tables:
        out.append(f"// ---- {t.sql_name} ({t.kind_name})")
        out.append("")
        out.append(f"struct {t.record} {{")
        for c in t.columns:
            init = "{}" if c.nullable else INITIALIZERS.get(c.kind, "{}")
            out.append(f"  {field_type(c)} {c.field}{init};")
        out += [
            "",
            "  static const TableDefinition& table();",
            "  std::string toString() const;",
            "  nlohmann::ordered_json toJson() const;",
            "  std::size_t hash() const;",
            f"  bool operator==(const {t.record}& other) const;",
            "};",
            "",
            f"{t.record} map{t.pascal}Row(const ResultRow& row, std::string_view alias = {{}});",
            f"template <> {t.record} readRow<{t.record}>(const Statement& statement, int firstColumn);",
            f"template <> inline {t.record} mapRow<{t.record}>(const ResultRow& row, std::string_view alias) {{",
            f"  return map{t.pascal}Row(row, alias);",
            "}",
            f"ColumnMap columnMap(const {t.record}& record);",
            "",
        ]
        if t.value_set:
            out.append(f"struct {t.value_set} {{")
            for c in t.columns:
                out.append(f"  Value<{CPP_TYPES[c.kind]}> {c.field}{{}};")
            if t.rowid:
                out.append("  Value<std::int64_t> rowid{};  // never written")
            out += [
                "",
                "  static const TableDefinition& table();",
                "  std::string toString() const;",
                "  std::size_t hash() const;",
                f"  bool operator==(const {t.value_set}& other) const;",
                "};",
                "",
                f"ColumnMap presentColumns(const {t.value_set}& values);",
                f"ColumnMap columnMap(const {t.value_set}& values);",
                "// The row as a value set: every column present with the row's value.",
                f"{t.value_set} toCompanion(const {t.record}& row);",
                "",
            ]
            if t.payload is not None:
                out += [
                    f"nlohmann::ordered_json changePayloadJson(const {t.value_set}& values);",
                    f"std::string changePayload(const {t.value_set}& values);",
                    "",
                ]
    value_sets = sum(1 for t in tables if t.value_set)
    out.append(f"// The {len(tables)} row records and the {value_sets} value sets, in table order.")
    out.append("using AllRecords = TypeList<" + ", ".join(t.record for t in tables) + ">;")
    out.append("using AllValueSets = TypeList<" + ", ".join(t.value_set for t in tables if t.value_set) + ">;")
    out += ["", "}  // namespace qzv::database", ""]
    return "\n".join(out)


def source(tables):
    out = [
        "// Generated by gen_tables.py from tables.txt; edit tables.txt instead.",
        '#include "database/rows.h"',
        "",
        '#include "core/json/tolerant_json.h"',
        '#include "database/row_codec.h"',
        '#include "database/value_sets.h"',
        "",
        "namespace qzv::database {",
        "",
        "namespace {",
        "",
    ]
    for t in tables:
        p = t.pascal
        out.append(f"constexpr ColumnDefinition k{p}Columns[] = {{")
        for c in t.columns:
            out.append(
                f"    {{{cpp_string(c.name)}, {cpp_string(c.field)}, ColumnKind::{c.kind}, "
                f"{'true' if c.nullable else 'false'}, {cpp_string(c.default or '')}, "
                f"{cpp_string(c.constraint or '')}, {'true' if c.autoincrement else 'false'}}},")
        out.append("};")
        out.append(f"constexpr std::string_view k{p}Key[] = {{{cpp_string(t.key)}}};")
        for i, u in enumerate(t.uniques):
            out.append(f"constexpr std::string_view k{p}Unique{i}[] = {{{', '.join(cpp_string(c) for c in u)}}};")
        if t.uniques:
            out.append(f"constexpr std::span<const std::string_view> k{p}Uniques[] = {{"
                       + ", ".join(f"k{p}Unique{i}" for i in range(len(t.uniques))) + "};")
            uniques = f"k{p}Uniques"
        else:
            uniques = "{}"
        out.append(f"constexpr TableDescription k{p}Description{{{cpp_string(t.sql_name)}, "
                   f"{cpp_string(t.kind_name)}, k{p}Columns, k{p}Key, {uniques}}};")
        out.append("")
    out += ["}  // namespace", "",
            "std::string payloadText(const nlohmann::ordered_json& payload) { return core::encodeJsonText(payload); }", "",
            "std::span<const TableDefinition> allTables() {",
            "  static const TableDefinition tables[] = {"]
    for t in tables:
        out.append(f"      TableDefinition(k{t.pascal}Description),")
    out += ["  };", "  return tables;", "}", ""]

    for index, t in enumerate(tables):
        p, r = t.pascal, t.record
        cols = f"k{p}Columns"
        out.append(f"// ---- {t.sql_name}")
        out.append("")
        out.append(f"const TableDefinition& {r}::table() {{ return allTables()[{index}]; }}")
        out.append("")
        out.append(f"std::string {r}::toString() const {{")
        out.append(f"  core::TextForm form({cpp_string(r)});")
        for c in t.columns:
            out.append(f"  form.field({cpp_string(c.field)}, {c.field});")
        out += ["  return form.str();", "}", ""]
        out.append(f"nlohmann::ordered_json {r}::toJson() const {{")
        out.append("  nlohmann::ordered_json json = nlohmann::ordered_json::object();")
        for c in t.columns:
            out.append(f"  json[{cpp_string(c.field)}] = jsonOf({c.field});")
        out += ["  return json;", "}", ""]
        out.append(f"bool {r}::operator==(const {r}& other) const {{")
        out.append("  if (this == &other) return true;")
        out.append("  return " + "\n      && ".join(f"{c.field} == other.{c.field}" for c in t.columns) + ";")
        out += ["}", ""]
        out.append(f"std::size_t {r}::hash() const {{")
        out.append("  std::size_t h = 0;")
        for c in t.columns:
            out.append(f"  mixHash(h, {c.field});")
        out += ["  return h;", "}", ""]
        out.append(f"{r} map{p}Row(const ResultRow& row, std::string_view alias) {{")
        out.append("  const std::string prefix = alias.empty() ? std::string() : std::string(alias) + '.';")
        out.append(f"  {r} record;")
        for i, c in enumerate(t.columns):
            out.append(f"  decodeColumn(row.find(prefix, {cols}[{i}].name), record.{c.field}, {cols}[{i}], "
                       f"{cpp_string(t.sql_name)});")
        out += ["  return record;", "}", ""]
        out.append(f"template <> {r} readRow<{r}>(const Statement& statement, int firstColumn) {{")
        out.append(f"  {r} record;")
        for i, c in enumerate(t.columns):
            out.append(f"  decodeColumn(statement, firstColumn + {i}, record.{c.field}, {cols}[{i}], "
                       f"{cpp_string(t.sql_name)});")
        out += ["  return record;", "}", ""]
        out.append(f"ColumnMap columnMap(const {r}& record) {{")
        out.append("  ColumnMap map;")
        out.append(f"  map.reserve({len(t.columns)});")
        for i, c in enumerate(t.columns):
            out.append(f"  map.push_back({{&{cols}[{i}], encodeValue(record.{c.field})}});")
        out += ["  return map;", "}", ""]
        if not t.value_set:
            continue
        v = t.value_set
        out.append(f"const TableDefinition& {v}::table() {{ return allTables()[{index}]; }}")
        out.append("")
        out.append(f"std::string {v}::toString() const {{")
        out.append(f"  core::TextForm form({cpp_string(v)});")
        for c in t.columns:
            out.append(f"  form.field({cpp_string(c.field)}, {c.field});")
        if t.rowid:
            out.append('  form.field("rowid", rowid);')
        out += ["  return form.str();", "}", ""]
        out.append(f"ColumnMap presentColumns(const {v}& values) {{")
        out.append("  ColumnMap map;")
        for i, c in enumerate(t.columns):
            out.append(f"  addSlot(map, {cols}[{i}], values.{c.field});")
        out += ["  return map;", "}", ""]
        out.append(f"ColumnMap columnMap(const {v}& values) {{")
        out.append(f"  return refuseNullInNotNull(presentColumns(values), {cpp_string(v)});")
        out += ["}", ""]
        out.append(f"{v} toCompanion(const {r}& row) {{")
        out.append(f"  {v} values;")
        for c in t.columns:
            out.append(f"  values.{c.field} = row.{c.field};")
        out += ["  return values;", "}", ""]
        if t.payload is not None:
            fields = {c.name: c.field for c in t.columns}
            out.append(f"nlohmann::ordered_json changePayloadJson(const {v}& values) {{")
            out.append("  nlohmann::ordered_json json = nlohmann::ordered_json::object();")
            for name, form in t.payload:
                if form == "null":
                    out.append(f"  json[{cpp_string(name)}] = nullptr;")
                elif form == "utc":
                    out.append(f"  putPayloadUtc(json, {cpp_string(name)}, values.{fields[name]});")
                elif form == "json":
                    out.append(f"  putPayloadJson(json, {cpp_string(name)}, values.{fields[name]});")
                else:
                    out.append(f"  putPayload(json, {cpp_string(name)}, values.{fields[name]});")
            out += ["  return json;", "}", ""]
            out.append(f"std::string changePayload(const {v}& values) {{ return payloadText(changePayloadJson(values)); }}")
            out.append("")
        out.append(f"std::size_t {v}::hash() const {{ return hashColumns(presentColumns(*this)); }}")
        out.append("")
        out.append(f"bool {v}::operator==(const {v}& other) const {{")
        out.append("  return presentColumns(*this) == presentColumns(other);")
        out += ["}", ""]
    out += new_values_source(tables)
    out += ["}  // namespace qzv::database", ""]
    return "\n".join(out)


def new_value_sets(tables):
    """Per table with a `new` value set: the table, its struct, its function and its slots as
    (mode, column) pairs in the struct's order."""
    for t in tables:
        if t.new_values:
            by_name = {c.name: c for c in t.columns}
            yield t, t.new_values[0], t.new_values[1], [(mode, by_name[name]) for mode, name in t.new_slots]


def new_values_header(tables):
    out = [
        "// Generated by gen_tables.py from tables.txt (its `new` lines); edit tables.txt instead.",
        "//",
        "// The value sets of new rows that arrive from outside (a set-list file, a share, a received",
        "// song): each sets the slots its caller gives and leaves every other one absent, and never",
        "// carries a slot that such a row must not bring along (a band, an archive or delete time, a",
        "// genre, a workflow status, a content-modified time), so that the insert and its outbox",
        "// payload hold exactly what was received. Per struct: the `required` fields always go in, a",
        "// `Value` field as the caller fills it, an optional field only when given (none leaves the",
        "// slot absent, never null).",
        "#pragma once",
        "",
        "#include <cstdint>",
        "#include <optional>",
        "#include <string>",
        "",
        '#include "database/date_time.h"',
        '#include "database/rows.h"',
        '#include "database/value.h"',
        "",
        "namespace qzv::database {",
        "",
    ]
    for t, struct, function, slots in new_value_sets(tables):
        out.append(f"struct {struct} {{")
        for mode, c in slots:
            out.append(NEW_FIELDS[mode].format(base=CPP_TYPES[c.kind], field=c.field, init=INITIALIZERS.get(c.kind, "")))
        out.append("};")
        out.append(f"{t.value_set} {function}(const {struct}& values);")
        out.append("")
    out += ["}  // namespace qzv::database", ""]
    return "\n".join(out)


def new_values_source(tables):
    out = []
    for t, struct, function, slots in new_value_sets(tables):
        out.append(f"{t.value_set} {function}(const {struct}& in) {{")
        out.append(f"  {t.value_set} v;")
        for mode, c in slots:
            f = c.field
            if mode == "given":
                base = CPP_TYPES[c.kind]
                out.append(f"  v.{f} = in.{f} ? Value<{base}>(*in.{f}) : Value<{base}>::absent();")
            else:
                out.append(f"  v.{f} = in.{f};")
        out += ["  return v;", "}", ""]
    return out


def names(tables):
    out = [
        "// Generated by gen_tables.py from tables.txt; edit tables.txt instead.",
        "//",
        "// The names of the library database's tables and columns, for SQL written by hand:",
        "// tables::songs::kTable is \"songs\", tables::songs::kChordproText is \"chordpro_text\".",
        "#pragma once",
        "",
        "namespace qzv::database::tables {",
        "",
    ]
    for t in tables:
        out.append(f"namespace {t.sql_name} {{")
        out.append(f"inline constexpr char kTable[] = {cpp_string(t.sql_name)};")
        for c in t.columns:
            out.append(f"inline constexpr char {constant(c.name)}[] = {cpp_string(c.name)};")
        out.append(f"}}  // namespace {t.sql_name}")
        out.append("")
    out += ["}  // namespace qzv::database::tables", ""]
    return "\n".join(out)


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    tables = parse(sys.argv[1])
    folder = sys.argv[2]
    os.makedirs(os.path.join(folder, "database"), exist_ok=True)
    write(os.path.join(folder, "database", "rows.h"), header(tables))
    write(os.path.join(folder, "rows.cc"), source(tables))
    write(os.path.join(folder, "database", "table_names.h"), names(tables))
    write(os.path.join(folder, "database", "value_sets.h"), new_values_header(tables))


if __name__ == "__main__":
    main()
