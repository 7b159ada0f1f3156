// The entry points imported from an ES module by name: every value the
// type declarations export must be a named export there, the same object
// that `require` gives.
import test from 'node:test';
import assert from 'node:assert';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';

const require = createRequire(import.meta.url);
const root = fileURLToPath(new URL('..', import.meta.url));

const entryPoints = [
  ['spanprof', 'index.d.ts'],
  ['spanprof/otel', 'otel/index.d.ts'],
  ['spanprof/pprof', 'pprof.d.ts'],
  ['spanprof/otlp', 'otlp/index.d.ts'],
];

// The value exports (not types) each declaration file declares, as the
// compiler reads them.
function declaredValueNames() {
  const files = entryPoints.map(([, file]) => root + file);
  const program = ts.createProgram(files, {
    module: ts.ModuleKind.Node16, moduleResolution: ts.ModuleResolutionKind.Node16, types: ['node'], noEmit: true,
  });
  const checker = program.getTypeChecker();
  return files.map((file) => {
    const moduleSymbol = checker.getSymbolAtLocation(program.getSourceFile(file));
    return checker.getExportsOfModule(moduleSymbol)
      .filter((s) => {
        const target = s.flags & ts.SymbolFlags.Alias ? checker.getAliasedSymbol(s) : s;
        return (target.flags & ts.SymbolFlags.Value) !== 0;
      })
      .map((s) => s.name)
      .sort();
  });
}

// Both name module.exports as a whole ('module.exports' only on newer Node.js).
const whole = new Set(['default', 'module.exports']);

test('every declared value imports by name and is the object require gives', async () => {
  const declared = declaredValueNames();
  for (const [i, [specifier, file]] of entryPoints.entries()) {
    assert.ok(declared[i].length > 0, `${file} declares values`);
    const namespace = await import(specifier);
    const required = require(specifier);
    assert.strictEqual(namespace.default, required, `${specifier}: default is module.exports`);
    if ('module.exports' in namespace) assert.strictEqual(namespace['module.exports'], required);
    const named = Object.keys(namespace).filter((name) => !whole.has(name)).sort();
    // Declared but missing is what breaks an ESM project at load; present
    // but undeclared means the declarations lag behind the code.
    assert.deepStrictEqual(named, declared[i], `${specifier}: named exports against ${file}`);
    for (const name of named) {
      assert.notStrictEqual(namespace[name], undefined, `${specifier}: ${name}`);
      assert.strictEqual(namespace[name], required[name], `${specifier}: ${name} is the required one`);
    }
  }
});
