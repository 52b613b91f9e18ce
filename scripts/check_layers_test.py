#!/usr/bin/env python3
"""The layer check against small trees made for each case: each case is a
tree of files and the lines the check must print (none for a tree that
keeps to its floors)."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'check_layers.py')

# A tree that keeps to its floors, which each case adds to.
CLEAN = {
    'src/util/text.h': '#pragma once\n#include <string>\n',
    'src/util/expected.h': '#pragma once\n#include <expected>\n',
    'src/util/text.cpp': '#include "util/text.h"\n',
    'src/log/log.h': '#pragma once\n#include "util/text.h"\n',
    'src/log/log.cpp': '#include "log/log.h"\n#include <util/text.h>\n',
    # A test may reach anything, and so may a helper only tests include.
    'src/util/text_test.cpp': '#include "util/text.h"\n#include "util/text_test_support.h"\n#include "log/log.h"\n',
    'src/util/text_test_support.h': '#pragma once\n#include "log/log.h"\n',
    # A room the floors do not name is part of its folder.
    'src/cloud/spare/client.cpp': '#include "cloud/spare/client.h"\n#include "log/log.h"\n#include "cloud/b.h"\n',
    'src/cloud/spare/client.h': '#pragma once\n',
    'src/cloud/b.h': '#pragma once\n#include "spare/client.h"\n',
    'src/config/c.h': '#pragma once\n#include "../log/log.h"\n',
    'src/config/c.cpp': '#include "c.h"\n#include "c_parts.ipp"\n',
    'src/config/c_parts.ipp': '#include "util/text.h"\n',
    'src/cloud/crypto/aead.cpp': '#include "cloud/crypto/aead.h"\n#include "util/expected.h"\n',
    'src/cloud/crypto/aead.h': '#pragma once\n',
    'src/cloud/protocol/frames.cpp': '#include "frames.h"\n#include "cloud/crypto/aead.h"\n',
    'src/cloud/protocol/frames.h': '#pragma once\n',
    'src/cloud/protocol/frames_test.cpp': '#include "cloud/protocol/frames.h"\n',
    'src/main.cpp': '#include "cloud/b.h"\n#include "log/log.h"\n',
    'fuzz/frames_fuzz.cpp': '#include "cloud/protocol/frames.h"\n#include "seeds.h"\n',
    'fuzz/seeds.h': '#pragma once\n',
    'desktop/core/src/app.cpp': '#include "app.h"\n#include <string>\n',
    'desktop/core/src/app.h': '#pragma once\n',
    'desktop/shell/src/window.cpp': '#include "app.h"\n',
}

# A build that installs `prog`, made of `corvane_log`, with a helper library
# only a test links.
CMAKE = {
    'CMakeLists.txt': 'add_subdirectory(src/log)\n',
    'src/log/CMakeLists.txt': (
        'add_library(corvane_log STATIC log.cpp)\n'
        'add_library(corvane_log_helper STATIC helper.cpp)  # (for tests)\n'
        'add_executable(prog ../main.cpp)\n'
        'target_link_libraries(prog PRIVATE corvane_log)\n'
        'install(TARGETS prog)\n'
        'corvane_test(corvane_log_test SOURCES log_test.cpp LIBS corvane_log_helper)\n'),
    'src/log/helper.cpp': '#include "webserver/w.h"\n',
    'src/webserver/w.h': '#pragma once\n',
    'src/main.cpp': '#include "log/log.h"\n',
}

CASES = [
    ('a clean tree', {}, []),
    ('an up edge between folders', {'src/util/text.cpp': '#include "util/text.h"\n\n#include "log/log.h"\n'},
     ['util/ may not use log/: src/util/text.cpp:3: #include "log/log.h" (src/log/log.h)']),
    ('an up edge in a header only the program includes', {'src/util/text.h': '#pragma once\n#include "config/c.h"\n'},
     ['util/ may not use config/: src/util/text.h:2: #include "config/c.h" (src/config/c.h)']),
    ('the first include of an edge is named, once',
     {'src/log/a.cpp': '#include "config/c.h"\n', 'src/log/b.cpp': '\n\n#include "config/c.h"\n'},
     ['log/ may not use config/: src/log/a.cpp:1: #include "config/c.h" (src/config/c.h)']),
    ('an edge between two rooms', {'src/cloud/crypto/aead.h': '#pragma once\n#include "cloud/protocol/frames.h"\n'},
     ['cloud/crypto/ may not use cloud/protocol/: src/cloud/crypto/aead.h:2: '
      '#include "cloud/protocol/frames.h" (src/cloud/protocol/frames.h)']),
    ('a room using its folder', {'src/tui/term/screen.cpp': '#include "tui/view.h"\n', 'src/tui/view.h': ''},
     ['tui/term/ may not use tui/: src/tui/term/screen.cpp:1: #include "tui/view.h" (src/tui/view.h)']),
    ('a relative include that climbs', {'src/util/text.cpp': '#include "../log/log.h"\n'},
     ['util/ may not use log/: src/util/text.cpp:1: #include "../log/log.h" (src/log/log.h)']),
    ('an angle include that climbs', {'src/util/text.cpp': '#  include <log/log.h>\n'},
     ['util/ may not use log/: src/util/text.cpp:1: #include <log/log.h> (src/log/log.h)']),
    ('an included .ipp file is read', {'src/config/c_parts.ipp': '#include "cloud/b.h"\n'},
     ['config/ may not use cloud/: src/config/c_parts.ipp:1: #include "cloud/b.h" (src/cloud/b.h)']),
    ('a room the floors do not name is its folder',
     {'src/cloud/spare/client.cpp': '#include "webserver/w.h"\n', 'src/webserver/w.h': ''},
     ['cloud/ may not use webserver/: src/cloud/spare/client.cpp:1: #include "webserver/w.h" (src/webserver/w.h)']),
    ('desktop including src', {'desktop/core/src/app.cpp': '#include "app.h"\n#include "../../../src/util/text.h"\n'},
     ['desktop/core/ may not use src/util/: desktop/core/src/app.cpp:2: '
      '#include "../../../src/util/text.h" (src/util/text.h)']),
    ('desktop including src through an include directory', {'desktop/shell/src/window.cpp': '#include "log/log.h"\n'},
     ['desktop/shell/ may not use src/log/: desktop/shell/src/window.cpp:1: #include "log/log.h" (src/log/log.h)']),
    ('the desktop core using its shell', {'desktop/core/src/app.cpp': '#include "window.h"\n',
                                         'desktop/shell/src/window.h': ''},
     ['desktop/core/ may not use desktop/shell/: desktop/core/src/app.cpp:1: '
      '#include "window.h" (desktop/shell/src/window.h)']),
    ('a sealed library\'s test using util', {'src/cloud/protocol/frames_test.cpp': '#include "util/text.h"\n'},
     ['cloud/protocol/ may not use util/: src/cloud/protocol/frames_test.cpp:1: '
      '#include "util/text.h" (src/util/text.h)']),
    ('a shared util header that includes ours', {'src/util/expected.h': '#pragma once\n#include "util/text.h"\n'},
     ['src/util/expected.h:2: #include "util/text.h": a header the sealed cloud libraries share includes '
      'src/util/text.h']),
    ('a folder the floors do not know', {'src/extra/x.cpp': ''},
     ['src/extra/x.cpp: src/extra/ is not in the floors (add it to scripts/check_layers.py '
      'and to docs/architecture.md)']),
]


def make_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w') as f:
            f.write(text)


def run(root, *extra):
    result = subprocess.run([sys.executable, SCRIPT, '--root', root, *extra], capture_output=True, text=True)
    return result.returncode, result.stdout.splitlines()


class LayerCheck(unittest.TestCase):
    def test_cases(self):
        for name, change, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                make_tree(root, {**CLEAN, **change})
                code, lines = run(root, '--map', '-')
                if expected:
                    self.assertEqual(lines, expected)
                    self.assertEqual(code, 1)
                else:
                    self.assertEqual(code, 0, lines)

    def test_only_what_the_build_installs_is_the_program(self):
        # helper.cpp sits in log/ and includes webserver/, but only a test
        # links its library; once the program links it too, it counts.
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, {**CLEAN, **CMAKE})
            self.assertEqual(run(root, '--map', '-'), (0, [f'{len(self.units())} folders and rooms keep to their floors']))
            with open(os.path.join(root, 'src/log/CMakeLists.txt'), 'a') as f:
                f.write('target_link_libraries(corvane_log PUBLIC corvane_log_helper)\n')
            self.assertEqual(run(root, '--map', '-'), (1, [
                'log/ may not use webserver/: src/log/helper.cpp:1: #include "webserver/w.h" (src/webserver/w.h)']))

    def test_the_map_says_what_the_data_says(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, CLEAN)
            rows = [f'| `{u}/` | things | x |' for u in self.units() if u] + ['| `main.cpp` | entry | everything |']
            doc = os.path.join(root, 'map.md')
            with open(doc, 'w') as f:
                f.write('| folder | holds | may use |\n|---|---|---|\n' + '\n'.join(rows) + '\n')
            code, lines = run(root, '--map', doc)
            self.assertEqual(code, 1)
            self.assertIn(f'{doc}:5: `log/` may use `util/json/`, the map says x', lines)
            self.assertEqual(run(root, '--map', doc, '--write-map')[1][-1:],
                             [f'{len(self.units())} folders and rooms keep to their floors'])
            with open(doc) as f:
                self.assertIn('| `log/` | things | `util/json/` |', f.read())
            self.assertEqual(run(root, '--map', doc)[0], 0)
            # A unit with no row fails, and so does a row the data has not.
            with open(doc) as f:
                text = f.read().replace('| `log/` |', '| `logs/` |')
            with open(doc, 'w') as f:
                f.write(text)
            code, lines = run(root, '--map', doc)
            self.assertEqual(code, 1)
            self.assertIn(f'{doc}: no row for `log/`', lines)
            self.assertIn(f'{doc}:5: `logs/` is not in FLOORS/SEALED of scripts/check_layers.py', lines)

    @staticmethod
    def units():
        sys.path.insert(0, os.path.dirname(SCRIPT))
        import check_layers
        return list(dict.fromkeys(list(check_layers.FLOORS) + list(check_layers.SEALED)))


if __name__ == '__main__':
    unittest.main()
