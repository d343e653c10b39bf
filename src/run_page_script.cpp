// The page's Kiroapi_run: the options a function cannot carry through a binding (the abort signal,
// the output callback) stay in the page, and the launcher's answers become the result or an Error.
#include "kiroapi_run.hpp"

namespace {

// Replaces Kiroapi_run with a function that checks its arguments in the page, then calls the
// captured binding with 'start', a fresh token and the plain options. The token ties a run to its
// output: followers maps it to onOutput, and the runOutput function looks it up for each batch.
// The 'ack' follows even when a callback throws, because the throw is put off to a timer. An abort
// sends 'stop' with the token and leaves the start call waiting for its answer. The finally clause
// drops the follower and the abort listener however that call ends.
constexpr const char* kScript = R"js((() => {
  const runMark = Symbol.for('velmora.run'), wrapperMark = Symbol.for('velmora.callWrapper');
  const raw = globalThis.Kiroapi_run, control = globalThis.Kiroapi_run_control;
  // Both wrappers first: a binding may stand in the document before its installer has run.
  if (!raw?.[wrapperMark] || !control?.[wrapperMark] || raw[runMark]) return;
  // The control calls are the wrapper's own.
  Object.defineProperty(globalThis, 'Kiroapi_run_control', {enumerable: false});
  const followers = new Map();
  Object.defineProperty(globalThis, Symbol.for('velmora.runOutput'), {value: (token, pieces, bytes) => {
    const onOutput = followers.get(token);
    for (const [stream, text] of pieces) {
      try {
        if (onOutput) onOutput(stream, text);
      } catch (e) {
        setTimeout(() => { throw e; });
      }
    }
    control('ack', token, bytes).catch(() => {});
  }});
  const named = (message) => new TypeError('run: ' + message);
  const checked = (args, options) => {
    if (!Array.isArray(args)) throw named('args must be an array of strings');
    if (args.length === 0) throw named('args must name a program');
    args.forEach((arg, i) => {
      if (typeof arg !== 'string') throw named('args[' + i + '] must be a string');
    });
    if (options === undefined || options === null) return {};
    if (typeof options !== 'object') throw named('options must be an object');
    const kinds = {input: 'string', cwd: 'string', timeout: 'number', onOutput: 'function',
                   env: 'object', signal: 'object'};
    for (const [key, kind] of Object.entries(kinds)) {
      const value = options[key];
      if (value !== undefined && (typeof value !== kind || value === null))
        throw named('options.' + key + ' must be a' + (kind === 'object' ? 'n ' : ' ') + kind);
    }
    if (options.timeout !== undefined && !(options.timeout > 0 && options.timeout < 2 ** 31))
      throw named('options.timeout must be a positive number of milliseconds');
    if (options.env !== undefined)
      for (const [name, value] of Object.entries(options.env))
        if (typeof value !== 'string') throw named('options.env.' + name + ' must be a string');
    if (options.signal !== undefined && !(options.signal instanceof AbortSignal))
      throw named('options.signal must be an AbortSignal');
    return options;
  };
  const fresh = () => globalThis.crypto?.randomUUID?.() ??
      Math.random().toString(36).slice(2) + Math.random().toString(36).slice(2);
  const run = async function Kiroapi_run(args, options) {
    const {input, cwd, env, timeout, signal, onOutput} = checked(args, options);
    if (signal?.aborted) throw signal.reason;
    const token = fresh();
    const live = onOutput !== undefined;
    if (live) followers.set(token, onOutput);
    const stop = () => control('stop', token).catch(() => {});
    signal?.addEventListener('abort', stop, {once: true});
    let answer;
    try {
      answer = await raw('start', token, args, {input, cwd, env, timeout, live});
    } catch (e) {
      throw e instanceof Error ? e : new Error(String(e));
    } finally {
      followers.delete(token);
      signal?.removeEventListener('abort', stop);
    }
    const [kind, first, second, stdout, stderr] = answer;
    if (kind === 'exit')
      return {code: first === '' ? null : Number(first), signal: second || null, stdout, stderr};
    if (kind === 'stopped' && signal?.aborted) throw signal.reason;
    throw Object.assign(new Error(first), {stdout, stderr});
  };
  run[runMark] = true;
  run[wrapperMark] = true;
  globalThis.Kiroapi_run = run;
})())js";

}  // namespace

// Evaluating the script changes nothing until both bindings carry the wrapper mark, and nothing
// again once Kiroapi_run carries the run mark, so repeated evaluation cannot wrap it twice. An
// answer is read as kind, first, second, stdout and stderr. For 'exit', "0" becomes code 0, an
// empty first becomes null, and an empty second becomes a null signal. 'stopped' throws the
// signal's reason if it has aborted; otherwise the run throws an Error with first as its message
// and both outputs attached.
std::string RunPageScript() {
  return kScript;
}
