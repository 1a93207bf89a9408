// The selector engine that runs inside pages. Selectors arrive as data (a list of steps), never as
// script text. Matching pierces open shadow roots; text matches pick the innermost elements.
#include <string>
#include <string_view>

#include "browser/core.hpp"

namespace vl::browser::detail {

namespace {

// Each step searches the descendants of the previous matches, starting from the document, and a
// seen set keeps an element reached from two roots only once. The walk pushes children in reverse
// so that the stack pops them in tree order, shadow children before light ones. In an nth step a
// negative index counts from the end: with 5 matches, -1 picks index 4, while 7 leaves no match. A
// text hit is dropped when a child is a hit too, so <div><b>Save</b></div> yields just the b. The
// memo lives for one resolve call, so nested elements do not gather the same text again.
constexpr std::string_view kEngine = R"JS(
const vl = (() => {
  const SKIP = new Set(['SCRIPT', 'STYLE', 'NOSCRIPT', 'TEMPLATE', 'HEAD']);
  const norm = (s) => String(s == null ? '' : s).replace(/\s+/g, ' ').trim();
  const kids = (n) => {
    const out = [];
    if (n.nodeType === 1 && n.shadowRoot) {
      for (let c = n.shadowRoot.firstElementChild; c; c = c.nextElementSibling) out.push(c);
    }
    for (let c = n.firstElementChild; c; c = c.nextElementSibling) out.push(c);
    return out;
  };
  const descendants = (root) => {
    const out = [];
    const stack = kids(root).reverse();
    while (stack.length) {
      const e = stack.pop();
      out.push(e);
      const k = kids(e);
      for (let i = k.length - 1; i >= 0; --i) stack.push(k[i]);
    }
    return out;
  };
  const textOf = (e, memo) => {
    if (memo.has(e)) return memo.get(e);
    let t = '';
    const add = (n) => {
      for (let c = n.firstChild; c; c = c.nextSibling) {
        if (c.nodeType === 3) t += c.data;
        else if (c.nodeType === 1 && !SKIP.has(c.tagName)) t += textOf(c, memo);
      }
    };
    if (e.shadowRoot) add(e.shadowRoot);
    add(e);
    memo.set(e, t);
    return t;
  };
  const query = (root, part, memo) => {
    if (part.kind === 'css') {
      try {
        document.createDocumentFragment().querySelector(part.value);
      } catch (err) {
        throw new Error('Invalid selector: ' + part.value);
      }
      return descendants(root).filter((e) => e.matches(part.value));
    }
    if (part.kind === 'text') {
      const want = part.exact ? norm(part.value) : norm(part.value).toLowerCase();
      const ok = (e) => {
        if (SKIP.has(e.tagName)) return false;
        const t = norm(textOf(e, memo));
        return part.exact ? t === want : t.toLowerCase().includes(want);
      };
      const hits = descendants(root).filter(ok);
      const set = new Set(hits);
      return hits.filter((e) => !kids(e).some((k) => set.has(k)));
    }
    return [];
  };
  const resolve = (steps) => {
    let current = [document];
    const memo = new Map();
    for (const s of steps) {
      if (s.kind === 'nth') {
        const i = s.index < 0 ? current.length + s.index : s.index;
        current = i >= 0 && i < current.length ? [current[i]] : [];
        continue;
      }
      const out = [];
      const seen = new Set();
      for (const root of current) {
        for (const e of query(root, s, memo)) {
          if (!seen.has(e)) {
            seen.add(e);
            out.push(e);
          }
        }
      }
      current = out;
    }
    return current.filter((e) => e !== document);
  };
  const visible = (e) => {
    if (!e.isConnected) return false;
    if (e.checkVisibility && !e.checkVisibility({checkVisibilityCSS: true, visibilityProperty: true})) {
      return false;
    }
    if (getComputedStyle(e).visibility !== 'visible') return false;
    const r = e.getBoundingClientRect();
    return r.width > 0 && r.height > 0;
  };
  const disabled = (e) =>
    (typeof e.matches === 'function' && e.matches(':disabled')) ||
    e.getAttribute('aria-disabled') === 'true';
  const describe = (e) => {
    if (!e) return 'nothing';
    let d = '<' + e.tagName.toLowerCase();
    if (e.id) d += ' id="' + e.id + '"';
    const cls = typeof e.className === 'string' ? e.className.trim() : '';
    if (cls) d += ' class="' + cls + '"';
    d += '>';
    return d.length > 120 ? d.slice(0, 117) + '...' : d;
  };
  const checked = (e) => {
    if (e.tagName === 'LABEL' && e.control) return checked(e.control);
    if (e.tagName === 'INPUT' && (e.type === 'checkbox' || e.type === 'radio')) return e.checked;
    const role = e.getAttribute('role');
    if (['checkbox', 'radio', 'switch', 'menuitemcheckbox', 'menuitemradio'].includes(role)) {
      return e.getAttribute('aria-checked') === 'true';
    }
    throw new Error('Not a checkbox or radio button');
  };
  const hitTarget = (e, x, y) => {
    let hit = e.ownerDocument.elementFromPoint(x, y);
    while (hit && hit.shadowRoot) {
      const inner = hit.shadowRoot.elementFromPoint(x, y);
      if (!inner || inner === hit) break;
      hit = inner;
    }
    for (let n = hit; n; n = n.parentNode || n.host) {
      if (n === e) return '';
    }
    return describe(hit);
  };
  return {norm, resolve, visible, disabled, describe, checked, hitTarget, textOf};
})();
)JS";

}  // namespace

// Joins the engine and the body into one function expression. The engine becomes a local constant
// of that function, so the page gets no global and nothing has to be installed after a navigation;
// the price is that the engine text travels with each call. The body must itself be a function
// expression. One written with the function keyword sees the receiver as this, which is how the
// element scripts reach their element, while an arrow function has just its arguments to work
// with.
std::string with_engine(std::string_view body) {
  std::string fn = "function(...args) {";
  fn += kEngine;
  // The parentheses around the body are needed for arrow functions. Without them, in "(steps) =>
  // vl.resolve(steps).length" the apply call would attach to length inside the arrow's own body
  // instead of to the function.
  fn += "return (";
  fn += body;
  fn += ").apply(this, args);\n}";
  return fn;
}

}  // namespace vl::browser::detail
