// Decides whether brevex's output of one file still means what the original
// meant.  brevex never parses JavaScript, so the check is what a parser
// sees: both files must parse the same way, and their tokens and syntax
// trees may only differ by the changes brevex means to make.

import * as acorn from 'acorn';
import { acornOptions } from './fetch.mjs';

// Tokens as the parser saw them: the tokenizer alone guesses wrong between
// a regex and a division in places the parser gets right.
function analyse(text, sourceType) {
  const tokens = [];
  const onToken = (t) => tokens.push({ type: t.type.label, start: t.start, end: t.end });
  try {
    const ast = acorn.parse(text, { ...acornOptions(sourceType), onToken });
    return { ast, tokens };
  } catch (error) {
    return { error, tokens };
  }
}

const STATEMENT_LISTS = {
  Program: 'body', BlockStatement: 'body', StaticBlock: 'body', SwitchCase: 'consequent',
};

// The function a logging call calls: console.log itself, or its apply or
// call (console.log.apply(console, args) logs too, and brevex drops it).
function isConsoleLogCallee(c) {
  if (c.type !== 'MemberExpression' || c.computed || c.property.type !== 'Identifier') return false;
  if (c.object.type === 'Identifier' && c.object.name === 'console') return c.property.name === 'log';
  return (c.property.name === 'apply' || c.property.name === 'call') && isConsoleLogCallee(c.object);
}

function isConsoleLog(stmt) {
  if (stmt.type !== 'ExpressionStatement') return false;
  const e = stmt.expression.type === 'ChainExpression' ? stmt.expression.expression : stmt.expression;
  return e.type === 'CallExpression' && isConsoleLogCallee(e.callee);
}

function forEachNode(node, visit) {
  const stack = [node];
  while (stack.length) {
    const n = stack.pop();
    visit(n);
    for (const key in n) {
      const v = n[key];
      if (Array.isArray(v)) {
        for (let i = v.length - 1; i >= 0; i--) if (v[i] && typeof v[i].type === 'string') stack.push(v[i]);
      } else if (v && typeof v.type === 'string' && key !== 'regex') {
        stack.push(v);
      }
    }
  }
}

function isCanvasStyle(target) {
  return target.type === 'MemberExpression' && !target.computed
    && target.object.type === 'Identifier' && target.object.name === 'ctx'
    && target.property.type === 'Identifier'
    && (target.property.name === 'fillStyle' || target.property.name === 'strokeStyle');
}

// The strings that are a canvas style's own value in `e`, the right side of
// an assignment to it: the value itself, a branch of "? :", "||", "&&" or
// "??", or an item of a sequence (the last is the value, the others are
// thrown away). A string anywhere else (an argument, a key, an operand,
// also assigned to another name) means more than a colour.
function addStyleValues(e, starts) {
  switch (e.type) {
    case 'Literal': if (typeof e.value === 'string') starts.add(e.start); break;
    case 'ConditionalExpression': addStyleValues(e.consequent, starts); addStyleValues(e.alternate, starts); break;
    case 'LogicalExpression': addStyleValues(e.left, starts); addStyleValues(e.right, starts); break;
    case 'SequenceExpression': for (const x of e.expressions) addStyleValues(x, starts); break;
    case 'ParenthesizedExpression': addStyleValues(e.expression, starts); break;
    default: break;
  }
}

// Where the original allows brevex's changes: console.log statements that
// stand in a statement list (anywhere else, say as an if's body, dropping
// them changes the program), const/let declarations in a statement list,
// and colours that a statement assigns to a canvas style and to nothing
// else.
function allowances(ast, text) {
  const consoleLogs = new Map(); // start -> end
  const declStarts = new Map(); // start -> kind
  const declEnds = new Map(); // end -> { kind, semicolon }
  const styleValues = new Set(); // starts of strings that may be shortened
  forEachNode(ast, (n) => {
    if (n.type === 'ExpressionStatement') {
      const e = n.expression;
      for (const a of e.type === 'SequenceExpression' ? e.expressions : [e]) {
        if (a.type === 'AssignmentExpression' && a.operator === '=' && isCanvasStyle(a.left)) {
          addStyleValues(a.right, styleValues);
        }
      }
    }
    const key = STATEMENT_LISTS[n.type];
    if (!key) return;
    for (const s of n[key]) {
      if (isConsoleLog(s)) consoleLogs.set(s.start, s.end);
      if (s.type === 'VariableDeclaration' && (s.kind === 'const' || s.kind === 'let')) {
        declStarts.set(s.start, s.kind);
        declEnds.set(s.end, { kind: s.kind, semicolon: text[s.end - 1] === ';' });
      }
    }
  });
  return { consoleLogs, declStarts, declEnds, styleValues };
}

const NAMED_COLOURS = {
  white: 'ffffff', black: '000000', red: 'ff0000', lime: '00ff00', blue: '0000ff',
  yellow: 'ffff00', cyan: '00ffff', aqua: '00ffff', magenta: 'ff00ff', fuchsia: 'ff00ff',
  tan: 'd2b48c', gray: '808080', grey: '808080', navy: '000080', teal: '008080',
};

function colourOf(raw) {
  const q = raw[0];
  if ((q !== '"' && q !== "'") || raw[raw.length - 1] !== q) return null;
  const s = raw.slice(1, -1).toLowerCase();
  if (/^#[0-9a-f]{6}$/.test(s)) return { quote: q, rgb: s.slice(1) };
  if (/^#[0-9a-f]{3}$/.test(s)) return { quote: q, rgb: s.slice(1).replace(/./g, '$&$&') };
  if (Object.hasOwn(NAMED_COLOURS, s)) return { quote: q, rgb: NAMED_COLOURS[s] };
  return null;
}

function lineStartAt(text, offset) {
  let i = offset;
  while (i > 0 && text[i - 1] !== '\n' && text[i - 1] !== '\r') i--;
  return i;
}

function onCanvasStyleLine(text, offset) {
  const line = text.slice(lineStartAt(text, offset), offset).trimStart();
  return line.startsWith('ctx.fillStyle') || line.startsWith('ctx.strokeStyle');
}

function tokenText(text, t) {
  const raw = text.slice(t.start, t.end);
  // brevex ends every line with LF. A template chunk's CRLF means LF to the
  // language, and a string's backslash-CRLF continues it as backslash-LF does.
  if (t.type === 'template' || t.type === 'invalidTemplate') return raw.replace(/\r\n/g, '\n');
  if (t.type === 'string') return raw.replace(/\\\r\n/g, '\\\n');
  return raw;
}

// Walks the two token streams together.  Returns null when they agree, or
// the first pair of tokens that differ beyond brevex's intended changes.
function compareTokens(orig, out) {
  const allow = allowances(orig.ast, orig.text);
  const a = orig.tokens;
  const b = out.tokens;
  let i = 0;
  let j = 0;
  let openKind = null; // the const/let whose declaration the output is in
  let last = -1; // the original's last token that the output kept
  const same = (x, y) => x.type === y.type && tokenText(orig.text, x) === tokenText(out.text, y);
  // console.log statements brevex dropped, from original token k on.
  const skipLogs = (k) => {
    while (k < a.length && allow.consoleLogs.has(a[k].start)) {
      const end = allow.consoleLogs.get(a[k].start);
      while (k < a.length && a[k].start < end) k++;
    }
    return k;
  };
  // Whether the output kept the whole statement starting at token k: if
  // not, it dropped it, whatever tokens the two share at the start.
  const alike = (k, l) => {
    const end = allow.consoleLogs.get(a[k].start);
    let n = 0;
    for (; k < a.length && a[k].start < end; k++, l++, n++) if (l >= b.length || !same(a[k], b[l])) return { n, whole: false };
    return { n, whole: true };
  };
  const keptWhole = (k, l) => alike(k, l).whole;
  while (i < a.length && j < b.length) {
    // A declaration without `;` gains one; checked first, as the `;` comes
    // before whatever follows the declaration, console.log or not.
    if (b[j].type === ';' && a[i].type !== ';' && last >= 0 && b[j - 1].type !== ';') {
      const ended = allow.declEnds.get(a[last].end);
      if (ended && !ended.semicolon) {
        j++;
        continue;
      }
    }
    if (allow.consoleLogs.has(a[i].start) && !keptWhole(i, j)) {
      const end = allow.consoleLogs.get(a[i].start);
      let after = i;
      while (after < a.length && a[after].start < end) after++;
      // A kept statement that differs inside must be reported as such, not
      // as dropped: it is dropped only if the output goes on with what
      // follows it instead.
      const here = alike(i, j).n;
      // The output may go on with any of the console.log statements that
      // follow this one without a break: the rest of them are dropped too.
      let next = 0;
      for (let k = after; k < a.length && allow.consoleLogs.has(a[k].start);) {
        next = Math.max(next, alike(k, j).n);
        const statementEnd = allow.consoleLogs.get(a[k].start);
        while (k < a.length && a[k].start < statementEnd) k++;
      }
      if (here < 4 || next > here) {
        i = after;
        continue;
      }
    }
    const x = a[i];
    const y = b[j];
    if (same(x, y)) {
      if (allow.declStarts.has(x.start)) openKind = allow.declStarts.get(x.start);
      last = i;
      i++;
      j++;
      continue;
    }
    const yComma = y.type === ',';
    const prevEnd = last >= 0 ? allow.declEnds.get(a[last].end) : undefined;
    // `const a = 1;` + `const b = 2;` -> `const a = 1,b = 2;`
    if (yComma && x.type === ';') {
      const ended = allow.declEnds.get(x.end);
      const k = skipLogs(i + 1);
      const next = k < a.length ? allow.declStarts.get(a[k].start) : undefined;
      if (ended && ended.semicolon && next === ended.kind && next === openKind) {
        openKind = next;
        last = k;
        i = k + 1;
        j++;
        continue;
      }
    }
    // The same, the first declaration without its `;`.
    if (yComma && prevEnd && !prevEnd.semicolon && allow.declStarts.get(x.start) === prevEnd.kind
        && prevEnd.kind === openKind) {
      last = i;
      i++;
      j++;
      continue;
    }
    if (x.type === 'string' && y.type === 'string' && allow.styleValues.has(x.start)
        && onCanvasStyleLine(orig.text, x.start)) {
      const cx = colourOf(tokenText(orig.text, x));
      const cy = colourOf(tokenText(out.text, y));
      if (cx && cy && cx.quote === cy.quote && cx.rgb === cy.rgb && y.end - y.start < x.end - x.start) {
        last = i;
        i++;
        j++;
        continue;
      }
    }
    return { orig: x, out: y };
  }
  if (i < a.length || j < b.length) {
    return { orig: a[Math.min(i, a.length - 1)], out: b[Math.min(j, b.length - 1)] };
  }
  return null;
}

// The trees must agree too: the tokens alone miss a line break that moved
// and changed where a statement ends.  Both trees are brought to the same
// form first: console.log statements dropped, runs of const/let
// declarations merged; literals' text is the token check's job.
function normalise(ast) {
  forEachNode(ast, (n) => {
    const key = STATEMENT_LISTS[n.type];
    if (!key) return;
    const list = [];
    for (const s of n[key]) {
      if (isConsoleLog(s)) continue;
      const last = list[list.length - 1];
      if (s.type === 'VariableDeclaration' && last && last.type === 'VariableDeclaration'
          && last.kind === s.kind && (s.kind === 'const' || s.kind === 'let')) {
        list[list.length - 1] = { ...last, end: s.end, declarations: [...last.declarations, ...s.declarations] };
        continue;
      }
      list.push(s);
    }
    n[key] = list;
  });
}

const IGNORED_KEYS = new Set(['start', 'end', 'loc', 'range', 'raw']);

function compareTrees(x, y) {
  const stack = [[x, y, x, y]];
  while (stack.length) {
    const [p, q, pn, qn] = stack.pop();
    if (Array.isArray(p) || Array.isArray(q)) {
      if (!Array.isArray(p) || !Array.isArray(q) || p.length !== q.length) return { orig: pn, out: qn };
      for (let k = p.length - 1; k >= 0; k--) stack.push([p[k], q[k], p[k]?.type ? p[k] : pn, q[k]?.type ? q[k] : qn]);
      continue;
    }
    if (p && typeof p === 'object' && q && typeof q === 'object') {
      if (p.type !== q.type) return { orig: pn, out: qn };
      const literalText = (p.type === 'Literal' && typeof p.value === 'string') || p.type === 'TemplateElement';
      const keys = new Set([...Object.keys(p), ...Object.keys(q)]);
      for (const key of keys) {
        if (IGNORED_KEYS.has(key) || (literalText && key === 'value')) continue;
        if (p.type === 'Literal' && key === 'value' && (p.regex || typeof p.value === 'bigint')) continue;
        stack.push([p[key], q[key], p[key]?.type ? p[key] : pn, q[key]?.type ? q[key] : qn]);
      }
      continue;
    }
    if (!Object.is(p, q) && !(Number.isNaN(p) && Number.isNaN(q))) return { orig: pn, out: qn };
  }
  return null;
}

function lineOf(text, offset) {
  let line = 1;
  for (let k = text.indexOf('\n'); k !== -1 && k < offset; k = text.indexOf('\n', k + 1)) line++;
  return line;
}

function context(text, offset, label) {
  const lines = text.split('\n');
  const at = lineOf(text, offset);
  const from = Math.max(1, at - 2);
  const to = Math.min(lines.length, at + 2);
  const shown = [];
  for (let n = from; n <= to; n++) {
    let l = lines[n - 1].replace(/\r$/, '');
    if (l.length > 160) l = `${l.slice(0, 160)}...`;
    shown.push(`${n === at ? '>' : ' '}${String(n).padStart(7)} | ${l}`);
  }
  return `    ${label} line ${at}:\n${shown.map((s) => `    ${s}`).join('\n')}`;
}

function show(text, t) {
  if (!t) return '(end of file)';
  if (t.type === 'eof') return 'end of file';
  const s = text.slice(t.start, t.end);
  return JSON.stringify(s.length > 60 ? `${s.slice(0, 60)}...` : s);
}

// Returns null when the output is fine, else a report of the first fault.
export function compareFile(origText, outText, sourceType) {
  const orig = { text: origText, ...analyse(origText, sourceType) };
  if (orig.error) return { kind: 'original', message: `the original no longer parses: ${orig.error.message}` };
  const out = { text: outText, ...analyse(outText, sourceType) };
  const diff = compareTokens(orig, out);
  if (out.error) {
    // The tokens up to the error usually say more than the error itself.
    const pos = out.error.pos ?? 0;
    const where = diff ? `\n    first differing token: ${show(origText, diff.orig)} became ${show(outText, diff.out)}\n`
      + `${context(origText, diff.orig.start, 'original')}\n${context(outText, diff.out.start, 'output')}` : '';
    return { kind: 'parse', orig: diff?.orig, out: diff?.out, message: `the output does not parse as a ${sourceType}: ${out.error.message}\n`
      + `${context(outText, pos, 'output')}${where}` };
  }
  if (diff) {
    return { kind: 'tokens', orig: diff.orig, out: diff.out, message: `token ${show(origText, diff.orig)} became ${show(outText, diff.out)}\n`
      + `${context(origText, diff.orig.start, 'original')}\n${context(outText, diff.out.start, 'output')}` };
  }
  normalise(orig.ast);
  normalise(out.ast);
  const tree = compareTrees(orig.ast, out.ast);
  if (tree) {
    return { kind: 'tree', message: `same tokens, different syntax: ${tree.orig.type} became ${tree.out.type}\n`
      + `${context(origText, tree.orig.start, 'original')}\n${context(outText, tree.out.start, 'output')}` };
  }
  return null;
}
