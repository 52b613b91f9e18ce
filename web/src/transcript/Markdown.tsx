// Markdown as the agent writes it: GitHub-flavoured, single line breaks
// kept, raw HTML shown as text, only safe link schemes, code highlighted
// when its language is known. Images load by themselves only from the
// agent's own image routes.
import hljs from "highlight.js/lib/common";
import { isValidElement, memo, useState, type ReactNode } from "react";
import ReactMarkdown, { defaultUrlTransform, type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { CopyButton } from "./CopyButton";
import { Lightbox } from "./Lightbox";
import { classifyImageSource, type Layout } from "./rows";
import { Icon } from "../ui/Icon";

interface MdNode {
  type: string;
  value?: string;
  children?: MdNode[];
}

// Every line feed inside a paragraph's text becomes a line break.
function remarkLineBreaks() {
  const walk = (node: MdNode) => {
    if (!node.children) return;
    node.children = node.children.flatMap((child): MdNode[] => {
      if (child.type !== "text" || !child.value?.includes("\n")) {
        walk(child);
        return [child];
      }
      return child.value.split(/\r?\n/).flatMap((part, i) => [
        ...(i > 0 ? [{ type: "break" }] : []),
        ...(part ? [{ type: "text", value: part }] : []),
      ]);
    });
  };
  return walk;
}

const textOf = (node: ReactNode): string => {
  if (typeof node === "string" || typeof node === "number") return String(node);
  if (Array.isArray(node)) return node.map(textOf).join("");
  if (isValidElement<{ children?: ReactNode }>(node)) return textOf(node.props.children);
  return "";
};

function MdImage({ src, alt }: { src?: string | Blob; alt?: string }) {
  const [failed, setFailed] = useState(false);
  const [open, setOpen] = useState(false);
  const label = alt || "image";
  const source = classifyImageSource(typeof src === "string" ? src : undefined, globalThis.location?.origin ?? "");
  if (source.kind === "link") {
    // Opening it is the user's choice, in a browsing context of its own.
    return (
      <a
        href={source.src}
        target="_blank"
        rel="noopener noreferrer"
        referrerPolicy="no-referrer"
        title={source.src}
        data-testid="md-image-link"
        className="md-image-link"
      >
        <Icon name="image" text="🖼" /> {label} <span className="text-zinc-500">(load from {source.host})</span>
      </a>
    );
  }
  if (source.kind === "text" || failed) {
    return (
      <span title={typeof src === "string" ? src : undefined} data-testid="md-image-text">
        <Icon name="image" text="🖼" /> {label}
      </span>
    );
  }
  return (
    <>
      <img
        src={source.src}
        alt={alt ?? ""}
        loading="lazy"
        className="my-1 inline-block max-h-96 max-w-full cursor-zoom-in rounded"
        onClick={() => setOpen(true)}
        onError={() => setFailed(true)}
      />
      {open && <Lightbox images={[{ id: source.src, name: label, url: source.src }]} start={0} onClose={() => setOpen(false)} />}
    </>
  );
}

function CodeBlock({ children, layout }: { children?: ReactNode; layout: Layout }) {
  const code = Array.isArray(children) ? children.find(isValidElement) : children;
  const className = isValidElement<{ className?: string }>(code) ? (code.props.className ?? "") : "";
  const language = /(?:^|\s)language-(\S+)/.exec(className)?.[1];
  const text = textOf(code).replace(/\n$/, "");
  const known = language !== undefined && hljs.getLanguage(language) !== undefined;
  const html = known ? hljs.highlight(text, { language, ignoreIllegals: true }).value : undefined;
  return (
    <div className="code-block group relative" data-testid="code-block">
      {layout === "phone" ? (
        <div className="code-hdr">
          <span>{language ?? "code"}</span>
          <CopyButton text={() => text} />
        </div>
      ) : (
        <CopyButton text={() => text} className="absolute right-1 top-1 opacity-60 group-hover:opacity-100" />
      )}
      <pre>
        {html !== undefined ? (
          // highlight.js escapes the text it is given; its output holds only its own spans.
          <code className={`hljs language-${language}`} dangerouslySetInnerHTML={{ __html: html }} />
        ) : (
          <code className={className || undefined}>{text}</code>
        )}
      </pre>
    </div>
  );
}

const REMARK_PLUGINS = [remarkGfm, remarkLineBreaks];

function MarkdownView({ text, layout = "desktop", className = "" }: { text: string; layout?: Layout; className?: string }) {
  const components: Components = {
    img: ({ src, alt }) => <MdImage src={src} alt={alt} />,
    pre: ({ children }) => <CodeBlock layout={layout}>{children}</CodeBlock>,
    a: ({ href, children }) => {
      const external = href !== undefined && /^[a-z][a-z0-9+.-]*:/i.test(href);
      return external ? (
        <a href={href} target="_blank" rel="noopener noreferrer">
          {children}
        </a>
      ) : (
        <a href={href || undefined}>{children}</a>
      );
    },
  };
  return (
    <div className={`markdown-body ${layout === "phone" ? "md-phone" : ""} ${className}`}>
      <ReactMarkdown remarkPlugins={REMARK_PLUGINS} components={components} urlTransform={defaultUrlTransform}>
        {text}
      </ReactMarkdown>
    </div>
  );
}

export const Markdown = memo(MarkdownView);
