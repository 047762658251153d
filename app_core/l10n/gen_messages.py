#!/usr/bin/env python3
"""Turns the message files (messages/<locale>.json) into the catalog's C++ accessors and data.

Usage: gen_messages.py <messages folder> <output folder> [--pseudo] [--define name=value ...]
       gen_messages.py --check <messages folder> <plural categories.json> [--define name=value ...]

messages/en.json is the template: an object of areas, each an object of messages by key. A
message is either its text, or an object with "text" and any of
    "args":     the placeholders in the order of the accessor's arguments, each "int" or "text"
    "same":     true when the text is the same in every locale
    "fileName": true when the text becomes (part of) a file name
    "function": true when the message is also handed out as a bound one-argument function
Every other locale's file has the same areas and keys with the text alone; a file whose texts are
not all written yet says so with "@status": "partial" (its missing texts show the parent's, then
English). A text is plain text
with these constructs (braces have no other use):
    {name}                                   the value of placeholder name
    {name, plural, one{...} other{...}}      forms zero, one, two, few, many, other on an int
    {name, select, red{...} other{...}}      cases on a text value; "other" is required
    {@name}                                  a build configuration value (--define name=value)

The generator refuses what would fail or surprise at run time: a key defined twice, an unknown
placeholder, a plural or select without "other", a plural on a text or a select on a number, a
locale key that English lacks, control characters. For each area it writes
l10n/messages/<area>.h (one small class of inline accessors) and l10n_<area>.cc (the patterns
of every locale present), so an edit rebuilds one area's users only; files whose content did not
change are left untouched. It also writes all_members_test.cc, which calls every member in every
locale present.
"""
import json
import os
import re
import sys

LOCALES = ["cs", "da", "de", "en", "es", "es_419", "fi", "fr", "hi", "id", "it", "ja", "ko",
           "nb", "nl", "pl", "pt", "pt_BR", "ru", "sv", "tr", "uk", "zh", "zh_Hans"]
PSEUDO = "en_XA"
FORMS = ["zero", "one", "two", "few", "many", "other"]
OP_ARG, OP_PLURAL, OP_SELECT = 1, 2, 3
KEY_RE = re.compile(r"[a-z][A-Za-z0-9]*$")
AREA_RE = re.compile(r"[a-z][a-z0-9_]*$")
CPP_WORDS = {"delete", "new", "default", "private", "public", "class", "register", "template",
             "this", "union", "export", "import", "module", "operator", "namespace", "switch"}


class MessageError(Exception):
    pass


def no_duplicates(pairs):
    seen = {}
    for k, v in pairs:
        if k in seen:
            raise MessageError(f"key {k!r} defined twice")
        seen[k] = v
    return seen


def load(path):
    with open(path, encoding="utf-8") as f:
        try:
            return json.load(f, object_pairs_hook=no_duplicates)
        except MessageError as e:
            raise MessageError(f"{path}: {e}")


# ---- the text syntax ---------------------------------------------------------------------------

class Parser:
    def __init__(self, text, where, defines):
        self.t = text
        self.i = 0
        self.where = where
        self.defines = defines

    def fail(self, why):
        raise MessageError(f"{self.where}: {why} at offset {self.i} of {self.t!r}")

    def message(self, nested=False):
        nodes = []
        buf = []
        while self.i < len(self.t):
            c = self.t[self.i]
            if c == "}":
                if nested:
                    break
                self.fail("unmatched '}'")
            if c == "{":
                if buf:
                    nodes.append("".join(buf))
                    buf = []
                node = self.placeholder()
                if isinstance(node, str):
                    buf.append(node)
                else:
                    nodes.append(node)
                continue
            if ord(c) < 0x20 and c not in "\n\t":
                self.fail("control character")
            buf.append(c)
            self.i += 1
        if buf:
            nodes.append("".join(buf))
        return nodes

    def name(self):
        m = re.compile(r"\s*(@?[A-Za-z_][A-Za-z0-9_]*)\s*").match(self.t, self.i)
        if not m:
            self.fail("expected a name")
        self.i = m.end()
        return m.group(1)

    def expect(self, c):
        while self.i < len(self.t) and self.t[self.i] == " ":
            self.i += 1
        if self.i >= len(self.t) or self.t[self.i] != c:
            self.fail(f"expected {c!r}")
        self.i += 1

    def placeholder(self):
        self.i += 1
        name = self.name()
        if name.startswith("@"):
            self.expect("}")
            if name[1:] not in self.defines:
                self.fail(f"no value given for {name}")
            return self.defines[name[1:]]
        if self.i < len(self.t) and self.t[self.i] == "}":
            self.i += 1
            return ("arg", name)
        self.expect(",")
        kind = self.name()
        if kind not in ("plural", "select"):
            self.fail(f"unknown kind {kind!r}")
        self.expect(",")
        cases = {}
        while True:
            while self.i < len(self.t) and self.t[self.i] == " ":
                self.i += 1
            if self.i < len(self.t) and self.t[self.i] == "}":
                self.i += 1
                break
            case = self.name()
            if case in cases:
                self.fail(f"case {case!r} given twice")
            if kind == "plural" and case not in FORMS:
                self.fail(f"unknown plural form {case!r}")
            self.expect("{")
            cases[case] = self.message(nested=True)
            self.expect("}")
        if "other" not in cases:
            self.fail(f"a {kind} without an 'other' case")
        return (kind, name, cases)


def parse(text, where, defines):
    if not isinstance(text, str):
        raise MessageError(f"{where}: the text must be a string")
    return Parser(text, where, defines).message()


def walk(nodes):
    for n in nodes:
        yield n
        if isinstance(n, tuple) and n[0] != "arg":
            for body in n[2].values():
                yield from walk(body)


def used_args(nodes):
    return {n[1] for n in walk(nodes) if isinstance(n, tuple)}


def check_args(nodes, args, where):
    for n in walk(nodes):
        if not isinstance(n, tuple):
            continue
        if n[1] not in args:
            raise MessageError(f"{where}: unknown placeholder {{{n[1]}}}")
        want = {"plural": "int", "select": "text"}.get(n[0])
        if want and args[n[1]] != want:
            raise MessageError(f"{where}: a {n[0]} on {n[1]!r} needs a {want} placeholder")


def encode(nodes, args):
    """The pattern as the engine reads it: UTF-8 text with opcodes for placeholders and choices."""
    order = list(args)
    out = bytearray()
    for n in nodes:
        if isinstance(n, str):
            out += n.encode("utf-8")
        elif n[0] == "arg":
            out += bytes([OP_ARG, order.index(n[1])])
        else:
            kind, name, cases = n
            out += bytes([OP_PLURAL if kind == "plural" else OP_SELECT, order.index(name), len(cases)])
            for case, body in cases.items():
                data = encode(body, args)
                if len(data) > 0xFFFF:
                    raise MessageError(f"{name}: a case longer than 65535 bytes")
                if kind == "plural":
                    out.append(FORMS.index(case))
                else:
                    c = case.encode("utf-8")
                    out.append(len(c))
                    out += c
                out += bytes([len(data) >> 8, len(data) & 0xFF])
                out += data
    return bytes(out)


# ---- the pseudo-locale -------------------------------------------------------------------------

ACCENTS = dict(zip("abcdeghiklnorstuyzABCDEGHIKLNORSTUYZ",
                   "àƀçđéĝĥíķĺñöŕšţûýžÅƁÇĐÉĜĤÎĶĹÑÖŔŠŢÛÝŽ"))


def pseudo_text(s):
    out = []
    for ch in s:
        out.append(ACCENTS.get(ch, ch))
        if ch in "aeiouAEIOU":
            out.append(ACCENTS.get(ch, ch))  # vowels doubled: about a third longer
    return "".join(out)


def pseudo(nodes, top=True):
    res = []
    for n in nodes:
        if isinstance(n, str):
            res.append(pseudo_text(n))
        elif n[0] == "arg":
            res.append(n)
        else:
            res.append((n[0], n[1], {c: pseudo(b, False) for c, b in n[2].items()}))
    return (["⟦"] + res + ["⟧"]) if top else res


# ---- C++ output --------------------------------------------------------------------------------

def cpp_bytes(data):
    """Any bytes: printable ASCII as it is, everything else as octal escapes."""
    out = []
    for b in data:
        if 0x20 <= b < 0x7F and b not in (0x22, 0x5C):
            out.append(chr(b))
        else:
            out.append("\\%03o" % b)
    return '"' + "".join(out) + '"'


def cpp_utf8(text):
    """Readable form of a text: UTF-8 as it is, quotes, backslashes and line breaks escaped."""
    s = text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n").replace("\t", "\\t")
    return '"' + s + '"'


def pattern_literal(data):
    if all(b >= 0x20 or b in (9, 10) for b in data):
        return cpp_utf8(data.decode("utf-8")) + "sv"
    return cpp_bytes(data) + "sv"


def camel_area(area):
    return "".join(p[:1].upper() + p[1:] for p in area.split("_")) + "Messages"


def write_if_changed(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == content:
                return
    except FileNotFoundError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(content)
    os.replace(tmp, path)


class Message:
    def __init__(self, area, key, spec, defines):
        self.area = area
        self.key = key
        where = f"en.json {area}.{key}"
        if not KEY_RE.match(key) or key in CPP_WORDS:
            raise MessageError(f"{where}: a key is a lowerCamelCase name that C++ allows")
        if isinstance(spec, str):
            spec = {"text": spec}
        unknown = set(spec) - {"text", "args", "same", "fileName", "function"}
        if unknown:
            raise MessageError(f"{where}: unknown fields {sorted(unknown)}")
        self.args = spec.get("args", {})
        for name, kind in self.args.items():
            if kind not in ("int", "text") or not re.match(r"[a-z][A-Za-z0-9]*$", name):
                raise MessageError(f"{where}: placeholder {name!r} must be int or text")
        self.same = bool(spec.get("same"))
        self.file_name = bool(spec.get("fileName"))
        self.function = bool(spec.get("function"))
        if self.function and list(self.args.values()) != ["text"]:
            raise MessageError(f"{where}: a function message takes one text")
        self.nodes = parse(spec.get("text"), where, defines)
        check_args(self.nodes, self.args, where)
        self.texts = {"en": self.nodes}

    @property
    def fixed(self):
        return not self.args

    def add_locale(self, locale, text, defines):
        where = f"{locale}.json {self.area}.{self.key}"
        nodes = parse(text, where, defines)
        check_args(nodes, self.args, where)
        if self.fixed and any(isinstance(n, tuple) for n in nodes):
            raise MessageError(f"{where}: a fixed text has no placeholders")
        self.texts[locale] = nodes

    def signature(self):
        params = []
        for name, kind in self.args.items():
            params.append(("std::int64_t " if kind == "int" else "std::string_view ") + name)
        return ", ".join(params)


def generate(folder, out, pseudo_locale, defines):
    template = load(os.path.join(folder, "en.json"))
    areas = {}
    owner = {}
    for area, messages in template.items():
        if not AREA_RE.match(area):
            raise MessageError(f"en.json: bad area name {area!r}")
        areas[area] = []
        for key, spec in messages.items():
            if key in owner:
                raise MessageError(f"en.json: key {key!r} defined twice (areas {owner[key]} and {area})")
            owner[key] = area
            areas[area].append(Message(area, key, spec, defines))
    present = ["en"]
    by_key = {m.key: m for ms in areas.values() for m in ms}
    for locale in LOCALES:
        path = os.path.join(folder, locale + ".json")
        if locale == "en" or not os.path.exists(path):
            continue
        present.append(locale)
        for area, messages in load(path).items():
            if area.startswith("@"):
                continue  # file notes such as "@status": "partial"
            for key, text in messages.items():
                m = by_key.get(key)
                if m is None or m.area != area:
                    raise MessageError(f"{locale}.json: {area}.{key} is not a message of en.json")
                m.add_locale(locale, text, defines)
    if pseudo_locale:
        for m in by_key.values():
            m.texts[PSEUDO] = pseudo(m.nodes)
    table_locales = LOCALES + [PSEUDO]

    gen_h = os.path.join(out, "l10n", "messages")
    for area, messages in areas.items():
        cls = camel_area(area)
        h = [f"// Generated from the message files of l10n/messages; edit those, not this file.",
             "#pragma once", "", '#include "l10n/message_area.h"', "",
             "namespace qzv::l10n {", "",
             f"namespace detail {{ extern const AreaData {area}Area; }}", "",
             f"// The messages of the {area.replace('_', ' ')} area.",
             f"class {cls} : public MessageArea {{", " public:",
             f"  explicit {cls}(const AppLocalizations& catalog) : MessageArea(catalog, detail::{area}Area) {{}}", ""]
        for i, m in enumerate(messages):
            if m.fixed:
                h.append(f"  std::string_view {m.key}() const {{ return text({i}); }}")
            else:
                names = ", ".join(m.args)
                h.append(f"  std::string {m.key}({m.signature()}) const {{ return format({i}, {{{names}}}); }}")
            if m.function:
                h.append(f"  MessageFunction {m.key}Function() const {{ return bind({i}); }}")
        h += ["};", "", "}  // namespace qzv::l10n", ""]
        write_if_changed(os.path.join(gen_h, area + ".h"), "\n".join(h))

        cc = ["// Generated from the message files of l10n/messages; edit those, not this file.",
              '#include "l10n/area_data.h"', "", "namespace qzv::l10n::detail {", "",
              "using namespace std::string_view_literals;", "", "namespace {", ""]
        tables = []
        for locale in table_locales:
            if not any(locale in m.texts for m in messages):
                tables.append("nullptr")
                continue
            name = "k_" + locale
            tables.append(name)
            cc.append(f"constexpr std::string_view {name}[] = {{")
            for m in messages:
                nodes = m.texts.get(locale)
                cc.append("    " + (pattern_literal(encode(nodes, m.args)) if nodes is not None else "{}") + ",")
            cc += ["};", ""]
        cc += ["}  // namespace", "",
               f"extern const AreaData {area}Area;",
               f'const AreaData {area}Area{{"{area}"sv, {len(messages)}, {{' + ", ".join(tables) + "}};", "",
               "}  // namespace qzv::l10n::detail", ""]
        write_if_changed(os.path.join(out, f"l10n_{area}.cc"), "\n".join(cc))

    test = ["// Generated from the message files of l10n/messages: every member in every locale.",
            '#include <gtest/gtest.h>', "", '#include "l10n/app_localizations.h"']
    test += [f'#include "l10n/messages/{a}.h"' for a in areas]
    test += ["", "namespace qzv::l10n {", "namespace {", "",
             "// A finished text holds no opcode bytes and no brace of the message syntax, and shows each",
             "// text value that English shows.",
             "void expectFinished(std::string_view out, std::string_view locale, const char* key, std::int64_t count = 7) {",
             "  for (char c : out)",
             "    ASSERT_FALSE((c >= 1 && c <= 3) || c == '{' || c == '}') << key << \" in \" << locale << \" with \" << count;",
             "}", "",
             "// The counts at which the plural rules of the catalog's languages differ.",
             "constexpr std::int64_t kSampleCounts[] = {0, 1, 2, 3, 5, 21, 22, 25, 1000000};", ""]
    for area, messages in areas.items():
        test.append(f"void call{camel_area(area)}(const AppLocalizations& catalog) {{")
        test.append(f"  {camel_area(area)} l10n{{catalog}};")
        test.append("  [[maybe_unused]] const bool en = catalog.localeName() == \"en\";")
        for m in messages:
            if m.fixed:
                test.append(f'  expectFinished(l10n.{m.key}(), catalog.localeName(), "{m.key}");')
                continue
            values = []
            for name, kind in m.args.items():
                values.append("n" if kind == "int" else f'"‹{name}›"')
            call = f"l10n.{m.key}({', '.join(values)})"
            counted = "int" in m.args.values()
            test.append("  for (const std::int64_t n : kSampleCounts) {" if counted else "  {")
            test.append(f"    const std::string out = {call};")
            test.append(f'    expectFinished(out, catalog.localeName(), "{m.key}"{", n" if counted else ""});')
            shown = [n for n in used_args(m.nodes) if m.args[n] == "text" and
                     any(isinstance(x, tuple) and x[0] == "arg" and x[1] == n for x in m.nodes)]
            for n in sorted(shown):
                test.append(f'    if (en) EXPECT_NE(out.find("‹{n}›"), std::string::npos) << "{m.key}"; }}'
                            if n == sorted(shown)[-1] else
                            f'    if (en) EXPECT_NE(out.find("‹{n}›"), std::string::npos) << "{m.key}";')
            if not shown:
                test.append("  }")
            if m.function:
                test.append(f'  EXPECT_EQ(l10n.{m.key}Function()("x"), l10n.{m.key}("x"));')
        test += ["}", ""]
    test += ["}  // namespace", "",
             "TEST(AllMessages, EveryMemberInEveryLocalePresent) {",
             "  for (const Locale& locale : catalogLocalesPresent()) {",
             "    auto catalog = lookupAppLocalizations(locale);",
             "    SCOPED_TRACE(catalog->localeName());"]
    test += [f"    call{camel_area(a)}(*catalog);" for a in areas]
    test += ["  }", "}", "", "}  // namespace qzv::l10n", ""]
    write_if_changed(os.path.join(out, "all_members_test.cc"), "\n".join(test))

    present_cc = ["// Generated: the locales whose message files exist.",
                  '#include "l10n/app_localizations.h"', "", "namespace qzv::l10n {", "",
                  "std::vector<Locale> catalogLocalesPresent() {",
                  "  return {" + ", ".join(f'localeFromCode("{l}")' for l in present) +
                  (f', localeFromCode("{PSEUDO}")' if pseudo_locale else "") + "};",
                  "}", "", "}  // namespace qzv::l10n", ""]
    write_if_changed(os.path.join(out, "l10n_present.cc"), "\n".join(present_cc))
    return sum(len(ms) for ms in areas.values())


# ---- the checker -------------------------------------------------------------------------------

PARENTS = {"es_419": "es", "pt_BR": "pt", "zh_Hans": "zh"}


def plural_nodes(nodes):
    return [n for n in walk(nodes) if isinstance(n, tuple) and n[0] == "plural"]


def line_breaks(nodes):
    """The line breaks of the text as its "other" cases read it: the same count in every locale."""
    count = 0
    for n in nodes:
        if isinstance(n, str):
            count += n.count("\n")
        elif n[0] != "arg":
            count += line_breaks(n[2]["other"])
    return count


def all_text(nodes):
    out = []
    for n in walk(nodes):
        if isinstance(n, str):
            out.append(n)
    return "".join(out)


def check(folder, categories, defines):
    """What every locale file must satisfy; returns the problems found, one line each.

    categories maps a language to the plural categories its whole numbers below a million take
    (ICU is the oracle), and "@oneBeyondOne" to the languages whose one category takes further
    numbers (0 in French, 21 in Russian): their one forms insert the count instead of a fixed 1. A locale file may name, under "@fewerForms", messages that give fewer
    plural forms on purpose ({"key": ["many"]}), and says "@status": "partial" while its texts are
    not all written (its missing keys are then not reported). A regional file (es_419, pt_BR,
    zh_Hans) holds only the texts that differ from its parent's."""
    problems = []
    try:
        template = load(os.path.join(folder, "en.json"))
        english = {}
        for area, messages in template.items():
            for key, spec in messages.items():
                if key in english:
                    raise MessageError(f"en.json: key {key!r} defined twice")
                english[key] = Message(area, key, spec, defines)
    except MessageError as e:
        return [str(e)]
    # The messages that have a regional text (regional.json beside the catalogs; none: no list).
    regional_lists = {}
    if os.path.exists(os.path.join(folder, "regional.json")):
        try:
            regional_lists = {k: v for k, v in load(os.path.join(folder, "regional.json")).items()
                              if not k.startswith("@")}
        except MessageError as e:
            return [str(e)]

    def check_text(locale, m, nodes, fewer):
        where = f"{locale}.json {m.area}.{m.key}"
        if used_args(nodes) != used_args(m.nodes):
            problems.append(f"{where}: placeholders {sorted(used_args(nodes))} differ from English "
                            f"{sorted(used_args(m.nodes))}")
        language = PARENTS.get(locale, locale)
        needed = set(categories.get(language, ["one", "other"])) | {"other"}
        for node in plural_nodes(nodes):
            missing = needed - set(node[2]) - set(fewer)
            if missing:
                problems.append(f"{where}: plural on {node[1]} lacks the forms {sorted(missing)}")
            one = node[2].get("one")
            if locale != "en" and language in categories.get("@oneBeyondOne", []) and one is not None \
                    and re.search(r"(?<!\d)1(?!\d)", all_text(one)):
                problems.append(f"{where}: the one form writes a fixed 1, but it serves further counts here")
        text = all_text(nodes)
        if language == "fr" and re.search(r"[ \u00a0][!?:;](?=\s|$|[)»\u202f])|« |\u00a0»| »", text):
            problems.append(f"{where}: a French text puts a narrow no-break space (U+202F) before ! ? : ; "
                            "and inside « »")
        if m.same and locale != "en" and nodes != m.nodes:
            problems.append(f"{where}: the text is the same in all locales")
        if locale != "en" and line_breaks(nodes) != line_breaks(m.nodes):
            problems.append(f"{where}: {line_breaks(nodes)} line breaks where English has {line_breaks(m.nodes)}")
        if re.search(r"<[A-Za-z/!]|&[A-Za-z]+;|&#", text):
            problems.append(f"{where}: a text carries no markup")
        if m.file_name and ("/" in text or ".." in text or any(ord(c) < 0x20 for c in text)):
            problems.append(f"{where}: a file name must not hold '/', '..' or control characters")

    for m in english.values():
        check_text("en", m, m.nodes, [])
    for locale in LOCALES:
        path = os.path.join(folder, locale + ".json")
        if locale == "en" or not os.path.exists(path):
            continue
        try:
            data = load(path)
        except MessageError as e:
            problems.append(str(e))
            continue
        partial = data.get("@status") == "partial"
        fewer = data.get("@fewerForms", {})
        parent = {}
        if locale in PARENTS and os.path.exists(os.path.join(folder, PARENTS[locale] + ".json")):
            try:
                parent = load(os.path.join(folder, PARENTS[locale] + ".json"))
            except MessageError:
                parent = {}  # reported with the parent's own file
        seen = set()
        regional = regional_lists.get(locale) if locale in PARENTS else None
        for area, messages in data.items():
            if area.startswith("@"):
                continue
            for key, text in messages.items():
                m = english.get(key)
                if m is None or m.area != area:
                    problems.append(f"{locale}.json: {area}.{key} is not a message of en.json")
                    continue
                seen.add(key)
                if regional is not None and key not in regional["own"] and key not in regional["either"]:
                    problems.append(f"{locale}.json {area}.{key}: not a regional message; {locale} shows "
                                    f"{PARENTS[locale]}.json's text")
                if parent.get(area, {}).get(key) == text:
                    problems.append(f"{locale}.json {area}.{key}: the text repeats {PARENTS[locale]}.json; "
                                    "a regional file holds only the texts that differ")
                try:
                    nodes = parse(text, f"{locale}.json {area}.{key}", defines)
                    check_args(nodes, m.args, f"{locale}.json {area}.{key}")
                except MessageError as e:
                    problems.append(str(e))
                    continue
                check_text(locale, m, nodes, fewer.get(key, []))
        if regional is not None:
            for key in regional["own"]:
                if key in english and key not in seen:
                    problems.append(f"{locale}.json: {english[key].area}.{key} is a regional message without its text")
        if not partial and locale not in PARENTS:
            for key in english:
                if key not in seen:
                    problems.append(f"{locale}.json: {english[key].area}.{key} is missing")
    return problems


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    if argv[1] == "--check":
        if len(argv) < 4:
            print(__doc__, file=sys.stderr)
            return 2
        defines = {}
        rest = argv[4:]
        while len(rest) >= 2 and rest[0] == "--define":
            name, _, value = rest[1].partition("=")
            defines[name] = value
            rest = rest[2:]
        with open(argv[3], encoding="utf-8") as f:
            categories = json.load(f)
        problems = check(argv[2], categories, defines)
        for p in problems:
            print(p)
        return 1 if problems else 0
    folder, out = argv[1], argv[2]
    pseudo_locale = False
    defines = {}
    rest = argv[3:]
    while rest:
        a = rest.pop(0)
        if a == "--pseudo":
            pseudo_locale = True
        elif a == "--define" and rest:
            name, _, value = rest.pop(0).partition("=")
            defines[name] = value
        elif a == "--list-areas":
            for area in load(os.path.join(folder, "en.json")):
                print(area)
            return 0
        else:
            print(f"unknown argument {a}", file=sys.stderr)
            return 2
    try:
        generate(folder, out, pseudo_locale, defines)
    except MessageError as e:
        print(f"gen_messages.py: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
