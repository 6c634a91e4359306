// Parses exported JavaScript, JSX and HTML module scripts with real parsers and reads the
// parameter literal back out of each, for the export parse check (tests/python).
//
// Input on stdin: a JSON list of {format, text}. Output on stdout: a JSON list of
// {format, error, value}: `error` is null when every parser accepted the text, `value` the
// parameters the text carries (evaluated by V8, so `__proto__` and escapes mean what JavaScript
// makes of them), as JSON.
import { readFileSync } from "node:fs";
import vm from "node:vm";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const babel = require("@babel/parser");

// V8 evaluates the literal; JSON.stringify keeps only own properties, so an entry that became a
// prototype instead is seen as missing.
function evaluate(source) {
  return JSON.parse(JSON.stringify(vm.runInNewContext("(" + source + ")", {})));
}

function walk(node, visit) {
  if (!node || typeof node.type !== "string") return;
  visit(node);
  for (const key of Object.keys(node)) {
    const child = node[key];
    if (Array.isArray(child)) child.forEach((c) => walk(c, visit));
    else if (child && typeof child.type === "string") walk(child, visit);
  }
}

function declaredLiteral(text, ast, name) {
  let found = null;
  walk(ast, (n) => {
    if (n.type === "VariableDeclarator" && n.id.name === name) found = n.init;
  });
  if (!found) throw new Error(`no declaration of ${name}`);
  return evaluate(text.slice(found.start, found.end));
}

function jsxProps(text, ast) {
  let element = null;
  walk(ast, (n) => {
    if (n.type === "JSXOpeningElement" && n.name.name === "Vorla") element = n;
  });
  if (!element) throw new Error("no <Vorla> element");
  const props = {};
  for (const attribute of element.attributes) {
    const v = attribute.value;
    props[attribute.name.name] =
        v.type === "JSXExpressionContainer" ? evaluate(text.slice(v.expression.start, v.expression.end))
                                            : v.value;
  }
  return props;
}

// V8's own module parser, without linking or running the module.
function v8Module(text) {
  new vm.SourceTextModule(text);
}

function check({ format, text }) {
  switch (format) {
    case "ExpressionJs": {
      babel.parseExpression(text);
      new vm.Script("(" + text + ")");
      return vm.runInNewContext(text, { renderToArray: (p) => p, renderToString: (p) => p });
    }
    case "ScriptJs":
    case "ScriptHtml": {
      v8Module(text);
      const ast = babel.parse(text, { sourceType: "module" });
      return declaredLiteral(text, ast, "renderParams");
    }
    case "ScriptHtmlReact": {
      v8Module(text);
      const ast = babel.parse(text, { sourceType: "module" });
      return declaredLiteral(text, ast, "renderParamsProps");
    }
    case "ExpressionJsx":
    case "ScriptReact": {
      const ast = babel.parse(text, { sourceType: "module", plugins: ["jsx"] });
      return jsxProps(text, ast);
    }
    default:
      throw new Error(`unknown format ${format}`);
  }
}

const items = JSON.parse(readFileSync(0, "utf8"));
const results = items.map((item) => {
  try {
    return { format: item.format, error: null, value: JSON.parse(JSON.stringify(check(item))) };
  } catch (e) {
    return { format: item.format, error: String(e && e.message ? e.message : e), value: null };
  }
});
process.stdout.write(JSON.stringify(results));
