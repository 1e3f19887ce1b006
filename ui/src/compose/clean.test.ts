import { describe, expect, it } from "vitest";

import { cleanHtml, linkAddress, textOfHtml } from "./clean";

const SAVED_PAGE = `<!doctype html><html><head><title>Offsite</title>
<style>body { font: 14px Arial } .hero { background: url(https://tracker.example/x.png) }</style>
<script>document.cookie = "stolen"</script><link rel="stylesheet" href="https://cdn.example/site.css"></head>
<body class="page" style="margin:0"><!-- header -->
<h1 class="hero" style="color:red">Team offsite</h1>
<p class="lead">Bring <b style="color:blue">your laptop</b> and <strong>snacks</strong>.</p>
<ul class="list"><li>Agenda</li><li><a href="https://example.com/agenda" class="btn" target="_blank" onclick="steal()">Open agenda</a></li></ul>
<img src="https://tracker.example/pixel.gif" width="1" height="1">
<a href="javascript:alert(1)">Click me</a>
<form action="https://evil.example"><input name="password"><button>Go</button></form>
<iframe src="https://evil.example/frame"></iframe>
</body></html>`;

describe("cleaning pasted HTML keeps bold, lists and links only", () => {
  it.each([
    ["bold, italic and the rest of the inline set", "<b>a</b><strong>b</strong><i>c</i><em>d</em><u>e</u><s>f</s><del>g</del>", "<b>a</b><strong>b</strong><i>c</i><em>d</em><u>e</u><s>f</s><del>g</del>"],
    ["classes, styles and ids go", '<div class="x" style="color:red" id="y">text</div>', "<div>text</div>"],
    ["a script goes with its content", "before<script>alert(1)</script>after", "beforeafter"],
    ["a style element goes with its content", "<style>p{color:red}</style><p>kept</p>", "<p>kept</p>"],
    ["an unclosed script swallows the rest", "kept<script>alert(1)<p>lost</p>", "kept"],
    ["comments go", "a<!-- hidden -->b", "ab"],
    ["an https link keeps its address and nothing else", '<a href="https://example.com" target="_blank" onclick="x()">site</a>', '<a href="https://example.com">site</a>'],
    ["a mailto link is kept", '<a href="mailto:kim@example.org">Kim</a>', '<a href="mailto:kim@example.org">Kim</a>'],
    ["a javascript: link loses its address", '<a href="javascript:alert(1)">click</a>', "<a>click</a>"],
    ["a data: link loses its address", '<a href="data:text/html,<script>x</script>">x</a>', "<a>x</a>"],
    ["a remote image goes", '<img src="https://tracker.example/p.gif">', ""],
    ["an inline data image stays, without its other attributes", '<img src="data:image/png;base64,iVBORw0KGgo=" width="5" onerror="x()">', '<img src="data:image/png;base64,iVBORw0KGgo=">'],
    ["a data image of another type goes", '<img src="data:text/html;base64,PHNjcmlwdD4=">', ""],
    ["unknown tags keep their text", "<table><tr><td>cell</td></tr></table><span>span</span><h1>title</h1>", "cellspantitle"],
    ["newlines inside text become line breaks", "<div>one\ntwo</div>", "<div>one<br>two</div>"],
    ["lists, quotes and code are kept", "<ul><li>a</li></ul><ol><li>b</li></ol><blockquote>q</blockquote><pre>p</pre><code>c</code>", "<ul><li>a</li></ul><ol><li>b</li></ol><blockquote>q</blockquote><pre>p</pre><code>c</code>"],
  ])("%s", (_name, input, expected) => {
    expect(cleanHtml(input)).toBe(expected);
  });

  it("a saved web page keeps its bold text, its list and its https link, nothing active", () => {
    const cleaned = cleanHtml(SAVED_PAGE);
    expect(cleaned).toContain("<b>your laptop</b>");
    expect(cleaned).toContain("<strong>snacks</strong>");
    expect(cleaned).toContain('<ul><li>Agenda</li><li><a href="https://example.com/agenda">Open agenda</a></li></ul>');
    expect(cleaned).toContain("<a>Click me</a>");
    for (const gone of ["style", "class", "script", "cookie", "tracker", "onclick", "javascript", "iframe", "form", "input", "<!--", "font:"]) {
      expect(cleaned, gone).not.toContain(gone);
    }
    expect(textOfHtml(SAVED_PAGE)).toContain("• Open agenda (https://example.com/agenda)");
  });
});

describe("the text form of the box's HTML", () => {
  it.each([
    ["blocks and line breaks", "<div>one</div><div><br></div><div>two<br>three</div>", "one\n\ntwo\nthree"],
    ["entities are decoded", "<div>a &amp; b &lt;c&gt;</div>", "a & b <c>"],
    ["bulleted and numbered lists", "<ul><li>x</li><li>y</li></ul><ol><li>first</li><li>second</li></ol>", "• x\n• y\n1. first\n2. second"],
    ["images", 'see <img src="data:image/png;base64,AA==">', "see [image]"],
    ["a link whose text differs from its address", '<a href="https://example.com">the site</a>', "the site (https://example.com)"],
    ["a link showing its own address", '<a href="https://example.com">https://example.com</a>', "https://example.com"],
    ["quotes per level", "<blockquote>outer<blockquote>inner</blockquote></blockquote>", "> outer\n> > inner"],
    ["blanks before line breaks and line breaks at the ends go", "<div><br></div><div>text   <br>more</div><div><br></div>", "text\nmore"],
  ])("%s", (_name, input, expected) => {
    expect(textOfHtml(input)).toBe(expected);
  });

  it("link values get https:// when they have no scheme", () => {
    expect(linkAddress("example.com/a")).toBe("https://example.com/a");
    expect(linkAddress("mailto:kim@example.org")).toBe("mailto:kim@example.org");
    expect(linkAddress("  ")).toBe("");
  });
});
