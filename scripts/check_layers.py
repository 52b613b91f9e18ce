#!/usr/bin/env python3
"""Fails when two folders of src/ depend on each other, directly or round a
loop, judged by the #include lines of the program's own files (tests left
out: a test may reach any helper). Prints each loop with one include that
makes each of its steps."""
import collections
import os
import re
import sys

src = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'src')
include = re.compile(r'\s*#\s*include\s+"([^"]+)"')


def folder(path):
    parts = path.split('/')
    return parts[0] if len(parts) > 1 else '.'


edges = collections.defaultdict(dict)
for dirpath, _, files in os.walk(src):
    for name in files:
        if not name.endswith(('.cpp', '.h')) or name.endswith('_test.cpp'):
            continue
        full = os.path.join(dirpath, name)
        rel = os.path.relpath(full, src)
        with open(full, errors='replace') as f:
            for line in f:
                m = include.match(line)
                if m and os.path.exists(os.path.join(src, m.group(1))):
                    a, b = folder(rel), folder(m.group(1))
                    if a != b and a != '.':
                        edges[a].setdefault(b, f'{rel} includes {m.group(1)}')

# Strongly connected components (Tarjan); any with two or more folders is a loop.
index, low, stack, on_stack, loops = {}, {}, [], set(), []
counter = [0]


def visit(v):
    index[v] = low[v] = counter[0]
    counter[0] += 1
    stack.append(v)
    on_stack.add(v)
    for w in edges.get(v, {}):
        if w not in index:
            visit(w)
            low[v] = min(low[v], low[w])
        elif w in on_stack:
            low[v] = min(low[v], index[w])
    if low[v] == index[v]:
        component = []
        while True:
            w = stack.pop()
            on_stack.discard(w)
            component.append(w)
            if w == v:
                break
        if len(component) > 1:
            loops.append(sorted(component))


nodes = set(edges) | {b for a in edges for b in edges[a]}
for v in sorted(nodes):
    if v not in index:
        visit(v)

for component in loops:
    print('folders that depend on each other: ' + ', '.join(component))
    for a in component:
        for b in component:
            if b in edges.get(a, {}):
                print(f'  {a} -> {b}: {edges[a][b]}')
if loops:
    sys.exit(1)
print(f'{len(nodes)} folders, no two depend on each other')
