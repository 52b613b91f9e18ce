import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { Row } from "./Row";
import { EmptyState } from "./EmptyState";
import type { Layout, ViewRow } from "./rows";

const row = (over: Partial<ViewRow>): ViewRow => ({ role: "agent", content: "", at: NaN, fromBackground: false, ...over });
const html = (r: ViewRow, layout: Layout = "desktop") => renderToStaticMarkup(createElement(Row, { row: r, layout }));
const text = (markup: string) => markup.replace(/<[^>]+>/g, "");

describe("desktop rows", () => {
  it.each([
    ["user", "▷You"],
    ["agent", "✦Corvane"],
    ["toolcall", "🔧Tool call"],
    ["toolresult", "↳Tool result"],
    ["system", "•System"],
    ["summary", "≡Summary"],
  ] as const)("%s rows are headed %s", (role, head) => {
    expect(text(html(row({ role })))).toContain(head);
  });

  it("marks background and sub-agent rows and renders Markdown only where it belongs", () => {
    const out = html(row({ role: "agent", content: "**hi**", fromBackground: true, subAgentRole: "reviewer", toolName: "t" }));
    expect(text(out)).toMatch(/Corvanet🛰 bg🧩 reviewer/);
    expect(out).toContain("<strong>hi</strong>");
    const call = html(row({ role: "toolcall", content: "**not bold**\nsecond line" }));
    expect(call).not.toContain("<strong>");
    expect(call).toContain("font-mono");
    expect(call).toContain("**not bold**\nsecond line");
  });

  it("titles the thinking block by its count", () => {
    expect(text(html(row({ thinking: ["a"] })))).toContain("▸ Thinking");
    expect(text(html(row({ thinking: ["a", "b", "c"] })))).toContain("▸ Thinking (3)");
  });

  it("shows picture attachments as thumbnails and the others as chips", () => {
    const att = (id: string, name: string, mime: string) => ({ id, convo: "c", name, mime, size: 1536, kind: "", url: `/u/${id}` });
    const out = html(row({ role: "user", attachments: [att("1", "a.png", "image/png"), att("2", "b.png", "image/png"), att("3", "r.pdf", "application/pdf")] }));
    expect(out.match(/data-testid="thumbnail"/g)).toHaveLength(2);
    expect(out.match(/data-testid="file-chip"/g)).toHaveLength(1);
    expect(out).toMatch(/href="\/u\/3" target="_blank" rel="noopener noreferrer" title="r.pdf"/);
    expect(text(out)).toContain("📄PDFr.pdf · 1.5 KB");
    expect(out).toContain("text-red-400");
  });
});

describe("phone rows", () => {
  it("collapses tool rows to their first non-blank line with the sub-agent's role", () => {
    const out = html(row({ role: "toolcall", toolName: "shell", content: "\n  \nls -la\nmore", subAgentRole: "fixer" }), "phone");
    expect(out).toContain('aria-expanded="false"');
    const chip = out.slice(out.lastIndexOf("<span", out.indexOf('data-testid="tool-agent-role"')));
    expect(text(chip)).toMatch(/^🧩 fixer/);
    expect(text(out)).toContain("ls -la");
    expect(text(out)).not.toContain("more");
    expect(out).not.toContain("tool-ext");
    expect(text(html(row({ role: "toolresult", content: "x" }), "phone"))).toContain("↳result");
  });

  it("puts user text in a bubble as plain text, agent text as Markdown", () => {
    expect(html(row({ role: "user", content: "**x**" }), "phone")).toContain("**x**");
    expect(html(row({ role: "agent", content: "**x**" }), "phone")).toContain("<strong>x</strong>");
    expect(text(html(row({ role: "summary", content: "s" }), "phone"))).toContain("summary");
  });
});

describe("empty state", () => {
  it("shows the welcome card with its facts", () => {
    const out = text(
      renderToStaticMarkup(
        createElement(EmptyState, {
          welcome: {
            provider_name: "fake",
            model: "fake-model",
            max_tokens: 32000,
            builtin_tools_count: 20,
            mcp_tools_count: 0,
            skills_count: 2,
            searxng_enabled: false,
            cost_tracking_enabled: true,
            compaction_enabled: true,
            compaction_threshold: 0.8,
            cwd: "/work",
            corvane_version: "0.30.0",
          },
        }),
      ),
    );
    expect(out).toContain("✦Welcome to Corvaneready");
    expect(out).toContain("v0.30.0");
    expect(out).toMatch(/providerfakemodelfake-modelmax tokens32,000built-in tools20MCP tools0skills2web searchoffcost trackingoncompaction80%/);
    expect(out).toContain("/work");
  });

  it.each([
    [{ scope: "reviewer" }, "No messages from reviewer yet."],
    [{}, "Nothing here yet —ask for something."],
    [{ welcome: null }, "Nothing here yet —ask for something."],
  ])("%j", (props, want) => {
    expect(text(renderToStaticMarkup(createElement(EmptyState, props)))).toBe(want);
  });
});
