import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { Markdown } from "./Markdown";

const html = (text: string, layout: "desktop" | "phone" = "desktop") => renderToStaticMarkup(createElement(Markdown, { text, layout }));

describe("Markdown", () => {
  it("shows raw HTML as text", () => {
    const out = html('before <img src="https://evil.example/x.png?d=1"> <script>alert(1)</script> after');
    expect(out).not.toMatch(/<img|<script/);
    expect(out).toContain("&lt;img src=&quot;https://evil.example/x.png?d=1&quot;&gt;");
    expect(out).toContain("&lt;script&gt;");
  });

  it.each([
    ["[a](https://example.com/x)", 'href="https://example.com/x"'],
    ["[a](http://example.com/x)", 'href="http://example.com/x"'],
    ["[a](mailto:me@example.com)", 'href="mailto:me@example.com"'],
    ["[a](irc://irc.example/chan)", 'href="irc://irc.example/chan"'],
    ["[a](ircs://irc.example/chan)", 'href="ircs://irc.example/chan"'],
    ["[a](xmpp:me@example.com)", 'href="xmpp:me@example.com"'],
    ["[a](/local/path)", 'href="/local/path"'],
    ["[a](javascript:alert(1))", "<a>a</a>"],
    ["[a](data:text/html,hi)", "<a>a</a>"],
    ["[a](vbscript:x)", "<a>a</a>"],
    ["[a](file:///etc/passwd)", "<a>a</a>"],
  ])("link %s", (md, want) => {
    expect(html(md)).toContain(want);
  });

  it.each([
    ["![cat](/images/abc123)", '<img src="/images/abc123" alt="cat" loading="lazy"'],
    ["![cat](/r/box/images/abc123)", '<img src="/r/box/images/abc123" alt="cat" loading="lazy"'],
  ])("loads the agent's own image %s", (md, want) => {
    expect(html(md)).toContain(want);
  });

  it("turns a web image into a link that loads nothing by itself", () => {
    const out = html("![chart](https://tracker.example/p.png?secret=42)");
    expect(out).not.toContain("<img");
    expect(out).toMatch(/<a href="https:\/\/tracker.example\/p.png\?secret=42" target="_blank" rel="noopener noreferrer" referrerPolicy="no-referrer"[^>]*>(<svg[^]*?<\/svg>)<span class="sr-only">🖼<\/span> chart/i);
  });

  it.each([
    ["![pic](data:image/png;base64,AAAA)", "🖼 pic"],
    ["![](javascript:alert(1))", "🖼 image"],
    ["![pic](relative/p.png)", "🖼 pic"],
  ])("shows %s as text", (md, want) => {
    const out = html(md);
    expect(out).not.toContain("<img");
    // The pictograph is drawn as an icon and kept, undrawn, in the text.
    expect(out.replace(/<svg[^]*?<\/svg>|<\/?span[^>]*>/g, "")).toContain(want);
  });

  it("keeps single line breaks and GitHub extensions", () => {
    const out = html("one\ntwo\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n- [x] done\n\n~~gone~~ https://example.com");
    expect(out).toMatch(/one<br\/>\s*two/);
    expect(out).toContain("<table>");
    expect(out).toContain('type="checkbox"');
    expect(out).toContain("<del>gone</del>");
    expect(out).toContain('<a href="https://example.com" target="_blank"');
  });

  it("highlights known languages, leaves others plain, and names the language on the phone", () => {
    const known = html("```python\ndef f(): return 1\n```");
    expect(known).toContain('class="hljs language-python"');
    expect(known).toContain('<span class="hljs-keyword">def</span>');
    expect(known).toContain('aria-label="Copy code"');
    const unknown = html("```nosuchlang\n<b>x</b>\n```");
    expect(unknown).toContain('<code class="language-nosuchlang">&lt;b&gt;x&lt;/b&gt;</code>');
    expect(html("```rust\nfn main() {}\n```", "phone")).toMatch(/class="code-hdr"><span>rust<\/span>/);
    expect(html("```\nplain\n```", "phone")).toMatch(/class="code-hdr"><span>code<\/span>/);
  });
});
