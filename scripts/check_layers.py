#!/usr/bin/env python3
"""Checks the floors of docs/architecture.md against the #include lines.

Each folder of src/ (and each room inside one that FLOORS names) may use
only what FLOORS says it may use, directly or through what those use; any
other include is an edge up or sideways and fails, named by the first
include that makes it. Includes are read as the compiler reads them: a
quoted include is looked up beside the including file first, then in the
include directories; an angle include that the include directories hold
counts too.

Only the program's own files are judged: the sources of the targets the
build installs, and the files they include. Tests and the helpers they
alone use may reach anything, except in the sealed places (SEALED), where
every file counts: the cloud protocol and cryptography are built on their
own for fuzzing, and the desktop program stands apart from src/.

Also checks that the "may use" column of the map's table says what FLOORS
and SEALED say (`--write-map` rewrites it); a row for a room they do not
name is not checked, as the room is held to its folder's floor.

Usage: check_layers.py [--root DIR] [--map FILE|-] [--write-map] [--edges]
"""
import argparse
import os
import re
import sys

# The floors, from the ground up: each unit and what it may use. A unit is a
# folder of src/ or a room inside one (a path with a "/"); a room that is not
# named here is part of its folder. What a unit may use, it may use through
# everything those units may use. Keep this in the order of the map's table.
FLOORS = {
    'util': [],
    'util/json': ['util'],
    'log': ['util/json'],
    'runtime': ['log'],
    'testing': ['net'],
    'net': ['runtime'],
    'config': ['net'],
    'skills': ['config'],
    'cloud/crypto': [],
    'cloud/protocol': ['cloud/crypto'],
    'cloud': ['runtime', 'cloud/protocol'],
    'cloud/store': ['cloud', 'config'],
    'cloud/relay': ['cloud/store', 'net'],
    'cloud/sessions': ['cloud'],
    'cloud/actor': ['cloud/relay', 'cloud/sessions'],
    'storage': ['log'],
    'vector/vecdb': ['log'],
    'llm': ['config'],
    'ui': ['config', 'storage'],
    'content': ['ui'],
    'mcp': ['llm'],
    'state': ['content', 'llm'],
    'vector': ['content', 'vector/vecdb'],
    'tools': ['vector', 'mcp', 'state'],
    'tools/shell': ['tools'],
    'protocol': ['state'],
    'delegation': ['tools', 'skills'],
    'hooks': ['state'],
    'assembly': ['delegation', 'hooks', 'tools/shell'],
    'session': ['assembly'],
    'agent': ['session'],
    'cli': ['config'],
    'install': ['config', 'cloud/store', 'content'],
    'boot': ['agent', 'cli', 'install', 'cloud/actor'],
    'stdio': ['agent', 'protocol'],
    'tui/term': ['runtime'],
    'tui': ['agent', 'tui/term'],
    'remote': ['protocol', 'assembly', 'cloud/actor'],
    'webserver/tls': ['config'],
    'webserver/assets': ['util'],
    'webserver': ['boot', 'protocol', 'remote', 'webserver/tls', 'webserver/assets'],
    '': ['*'],  # main.cpp, the process entry: everything
}

# Places where every file counts, tests included, and what they may use:
# the fuzz build compiles cloud/crypto and cloud/protocol on their own, and
# the desktop program links nothing of src/. fuzz/ builds each target on
# the program's libraries or from the sources it reads, so it may use
# anything, as tests may.
SEALED = {
    'cloud/crypto': [],
    'cloud/protocol': ['cloud/crypto'],
    'fuzz': ['*'],
    'desktop/core': [],
    'desktop/shell': ['desktop/core'],
}

# Headers of util/ that the sealed cloud libraries may include: header-only
# (no unit of their own to link) and including nothing of ours, so the two
# still link nothing of ours, as the fuzz build takes them. The map names
# them too.
SEALED_COMMONS = ['util/expected.h', 'util/hex.h', 'util/saturating.h']

# The trees the check reads, and the include directories of each, in the
# order the compiler searches them after the including file's own folder.
TREES = ('src', 'desktop', 'fuzz')
INCLUDE_DIRS = {
    'src': ['src'],
    'fuzz': ['src'],
    'desktop': ['desktop/core/src', 'desktop/shell/src', 'src'],
}
SOURCE_EXTS = ('.cpp', '.cc', '.h', '.hpp', '.ipp', '.inc')

INCLUDE = re.compile(r'\s*#\s*include\s*([<"])([^>"]+)[>"]')


def is_test_file(path):
    return os.path.basename(path).endswith(('_test.cpp', '_test.cc'))


class Tree:
    def __init__(self, root):
        self.root = os.path.abspath(root)
        self.files = []  # every source file, relative to the root
        for top in TREES:
            for dirpath, _, names in os.walk(os.path.join(self.root, top)):
                for name in names:
                    if name.endswith(SOURCE_EXTS):
                        self.files.append(os.path.relpath(os.path.join(dirpath, name), self.root))
        self.files.sort()
        self._includes = {}

    def exists(self, rel):
        return os.path.isfile(os.path.join(self.root, rel))

    def includes(self, rel):
        """(line number, include text, file it resolves to) for each include
        of `rel` that resolves to a file of the tree."""
        if rel in self._includes:
            return self._includes[rel]
        found = []
        top = rel.split('/')[0]
        dirs = INCLUDE_DIRS.get(top, ['src'])
        with open(os.path.join(self.root, rel), errors='replace') as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                quote, name = m.groups()
                candidates = [os.path.join(os.path.dirname(rel), name)] if quote == '"' else []
                candidates += [os.path.join(d, name) for d in dirs]
                for c in candidates:
                    c = os.path.normpath(c)
                    if not c.startswith('..') and self.exists(c):
                        text = f'#include {quote}{name}{">" if quote == "<" else chr(34)}'
                        found.append((number, text, c))
                        break
        self._includes[rel] = found
        return found


def unit_of(rel, units):
    """The unit a file belongs to: its folder of src/, or the deepest room
    `units` names; for desktop/ and fuzz/ the place under that folder."""
    parts = rel.split('/')
    top = parts[0]
    if top == 'src':
        parts = parts[1:]
        prefix = ''
    else:
        prefix = top + '/'
        parts = parts[1:]
        if top == 'fuzz':
            return 'fuzz'
    dirs = parts[:-1]
    for n in range(len(dirs), 0, -1):
        name = prefix + '/'.join(dirs[:n])
        if name in units:
            return name
    if not dirs:
        return prefix.rstrip('/')
    return prefix + dirs[0]


def closure(table, unit):
    seen, todo = set(), [unit]
    while todo:
        u = todo.pop()
        for v in table.get(u, []):
            if v not in seen:
                seen.add(v)
                todo.append(v)
    return seen


def check_data():
    problems = []
    for table_name, table in (('FLOORS', FLOORS), ('SEALED', SEALED)):
        for unit, uses in table.items():
            for v in uses:
                if v != '*' and v not in table and not (table is SEALED and v in FLOORS):
                    problems.append(f'{table_name}: {unit or "main"} may use {v}, which is not a unit')
            if unit in closure(table, unit):
                problems.append(f'{table_name}: {unit} may use itself through what it uses (a loop)')
    for unit in SEALED:
        if unit in FLOORS and FLOORS[unit] != SEALED[unit]:
            problems.append(f'FLOORS and SEALED differ on what {unit} may use')
    return problems


def cmake_commands(text):
    """(command, arguments) for each command of a CMakeLists.txt."""
    out, i = [], 0
    command = re.compile(r'#[^\n]*|\b(\w+)\s*\(')
    while True:
        m = command.search(text, i)
        if not m:
            return out
        i = m.end()
        if not m.group(1):  # a comment
            continue
        depth, args, word, quoted = 1, [], '', False
        while i < len(text) and depth:
            ch = text[i]
            i += 1
            if quoted:
                if ch == '"':
                    quoted = False
                else:
                    word += ch
                continue
            if ch == '"':
                quoted = True
            elif ch == '#':
                while i < len(text) and text[i] != '\n':
                    i += 1
            elif ch == '(' or ch == ')':
                depth += 1 if ch == '(' else -1
                if depth:
                    word += ch
            elif ch.isspace():
                if word:
                    args.append(word)
                word = ''
            else:
                word += ch
        if word:
            args.append(word)
        out.append((m.group(1), args))


KEYWORDS = {'STATIC', 'SHARED', 'MODULE', 'INTERFACE', 'OBJECT', 'PUBLIC', 'PRIVATE', 'EXCLUDE_FROM_ALL', 'WIN32'}


def program_sources(tree):
    """The sources of what the build installs and everything it links, or
    None when the tree has no build files (then every source but the tests
    counts)."""
    lists = [os.path.join(tree.root, 'CMakeLists.txt')] if tree.exists('CMakeLists.txt') else []
    for top in TREES:
        for dirpath, _, names in os.walk(os.path.join(tree.root, top)):
            if 'CMakeLists.txt' in names:
                lists.append(os.path.join(dirpath, 'CMakeLists.txt'))
    if not lists:
        return None
    sources, links, installed = {}, {}, set()
    for path in lists:
        base = os.path.relpath(os.path.dirname(path), tree.root)
        with open(path, errors='replace') as f:
            commands = cmake_commands(f.read())
        for cmd, args in commands:
            if not args:
                continue
            name = args[0]
            if cmd in ('add_library', 'add_executable', 'target_sources'):
                for a in args[1:]:
                    if a in KEYWORDS or '$' in a:
                        continue
                    rel = os.path.normpath(os.path.join(base, a))
                    if tree.exists(rel):
                        sources.setdefault(name, set()).add(rel)
            elif cmd == 'target_link_libraries':
                links.setdefault(name, set()).update(a for a in args[1:] if a not in KEYWORDS)
            elif cmd == 'install' and name == 'TARGETS':
                for a in args[1:]:
                    if a.isupper():
                        break
                    installed.add(a)
    shipped = set()
    todo = list(installed)
    while todo:
        t = todo.pop()
        if t in shipped:
            continue
        shipped.add(t)
        todo.extend(links.get(t, ()))
    return {s for t in shipped for s in sources.get(t, ())}


def reachable(tree, roots):
    seen, todo = set(), list(roots)
    while todo:
        f = todo.pop()
        if f in seen:
            continue
        seen.add(f)
        todo.extend(target for _, _, target in tree.includes(f))
    return seen


def check_tree(tree, edges=None):
    """The broken edges of the tree: one line each, naming the first include
    that makes it. `edges`, when given, collects every edge between units."""
    problems = []
    roots = program_sources(tree)
    if roots is None:
        roots = [f for f in tree.files if f.endswith(('.cpp', '.cc')) and not is_test_file(f)]
    program = reachable(tree, [f for f in roots if f.startswith('src/')])

    first = {}  # (from unit, to unit) -> (file, line), message

    def note(a, b, f, number, text, target):
        site = (f, number)
        if (a, b) not in first or site < first[(a, b)][0]:
            first[(a, b)] = (site, f'{f}:{number}: {text} ({target})')

    def unit_of_target(target):
        return unit_of(target, FLOORS) if target.startswith('src/') else unit_of(target, SEALED)

    for f in tree.files:
        top = f.split('/')[0]
        table = FLOORS if top == 'src' else SEALED
        a = unit_of(f, table)
        if a not in table:
            where = f'src/{a}' if top == 'src' else a
            problems.append(f'{f}: {where}/ is not in the floors (add it to scripts/check_layers.py '
                            'and to docs/architecture.md)')
            continue
        if a in SEALED:
            allowed = closure(SEALED, a) | {a}
        elif f in program:
            allowed = closure(FLOORS, a) | {a}
        else:
            continue
        for number, text, target in tree.includes(f):
            b = unit_of_target(target)
            if edges is not None and b != a:
                edges.setdefault((a, b), f'{f}:{number}: {text}')
            if b in allowed or '*' in allowed:
                continue
            if a.startswith('cloud/') and target[len('src/'):] in SEALED_COMMONS:
                continue
            note(a, b, f, number, text, target)

    for (a, b), (_, where) in sorted(first.items(), key=lambda kv: kv[1][0]):
        theirs = f'src/{b}/' if a.startswith('desktop') and not b.startswith('desktop') else f'{b or "main"}/'
        problems.append(f'{a or "main"}/ may not use {theirs}: {where}')
    return problems


def check_commons(tree):
    """Each header the sealed libraries share with util/ is header-only and
    includes nothing of ours."""
    problems = []
    for h in SEALED_COMMONS:
        rel = 'src/' + h
        if not tree.exists(rel):
            if tree.exists('src/util'):
                problems.append(f'{rel} is shared with the sealed cloud libraries but is not there')
            continue
        if tree.exists(rel[:-2] + '.cpp'):
            problems.append(f'{rel} is shared with the sealed cloud libraries but has a unit of its own')
        for number, text, target in tree.includes(rel):
            problems.append(f'{rel}:{number}: {text}: a header the sealed cloud libraries share includes {target}')
    return problems


# The map's table: one row per unit, "| `unit/` | holds | may use |".
ROW = re.compile(r'^\| `([^`]+)` \| (.*) \| ([^|]*) \|$')


def may_use_text(unit):
    uses = FLOORS[unit]
    if uses == ['*']:
        return 'everything'
    if not uses:
        return 'nothing of ours'
    return ', '.join(f'`{u}/`' for u in uses)


def map_unit(cell):
    if cell == 'main.cpp':
        return ''
    return cell.rstrip('/')


def check_map(path, write):
    """The map's "may use" column against FLOORS; rewritten when `write`."""
    if not os.path.exists(path):
        return [f'{path}: missing']
    with open(path) as f:
        lines = f.read().split('\n')
    problems, seen = [], []
    for i, line in enumerate(lines):
        m = ROW.match(line)
        if not m:
            continue
        unit = map_unit(m.group(1))
        if unit.split('/')[0] in ('desktop', 'fuzz'):
            uses = SEALED.get(unit, [])
            want = 'everything' if uses == ['*'] else ', '.join(f'`{u}/`' for u in uses) or 'nothing of ours'
            table_has = unit in SEALED
        else:
            table_has = unit in FLOORS
            want = may_use_text(unit) if table_has else None
        if not table_has:
            # A room the data does not name is part of its folder and held
            # to its folder's floor; its row says more than the data does.
            if '/' in unit and unit.split('/')[0] in FLOORS:
                continue
            problems.append(f'{path}:{i + 1}: `{m.group(1)}` is not in FLOORS/SEALED of scripts/check_layers.py')
            continue
        seen.append(unit)
        if m.group(3) != want:
            if write:
                lines[i] = f'| `{m.group(1)}` | {m.group(2)} | {want} |'
            else:
                problems.append(f'{path}:{i + 1}: `{m.group(1)}` may use {want}, the map says {m.group(3)}')
    for unit in list(FLOORS) + list(SEALED):
        if unit not in seen:
            problems.append(f'{path}: no row for `{unit + "/" if unit else "main.cpp"}`')
    if write:
        with open(path, 'w') as f:
            f.write('\n'.join(lines))
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--root', default=os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
    parser.add_argument('--map', help='the map to check (default: ROOT/docs/architecture.md; "-" for none)')
    parser.add_argument('--write-map', action='store_true', help="rewrite the map's may-use column")
    parser.add_argument('--edges', action='store_true', help='print every edge between units, then check')
    args = parser.parse_args()
    tree = Tree(args.root)
    if args.edges:
        edges = {}
        check_tree(tree, edges)
        for (a, b), where in sorted(edges.items()):
            print(f'{a or "main"} -> {b}: {where}')
    problems = check_data() + check_tree(tree) + check_commons(tree)
    map_path = args.map or os.path.join(tree.root, 'docs', 'architecture.md')
    if args.map != '-':
        problems += check_map(map_path, args.write_map)
    for p in problems:
        print(p)
    if problems:
        return 1
    print(f'{len(set(FLOORS) | set(SEALED))} folders and rooms keep to their floors')
    return 0


if __name__ == '__main__':
    sys.exit(main())
