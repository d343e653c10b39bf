// Calls of every declared function as page script makes them, checked against velmora.d.ts: the
// right ones must pass and each line after @ts-expect-error must be refused, so a declaration that
// takes anything (or none at all) fails the check.
'use strict';

async function rightCalls() {
  /** @type {boolean} */
  const saved = await Kiroapi_save('todo', 'buy milk');
  /** @type {string} */
  const text = await Kiroapi_load('todo');
  /** @type {string[]} */
  const names = await Kiroapi_files();
  /** @type {string} */
  const output = await Kiroapi_exec(['git', 'log', '-1']);
  /** @type {string} */
  const home = await Kiroapi_getenv('HOME');
  /** @type {null} */
  const set = await Kiroapi_setenv('GREETING', 'hi');
  /** @type {string[] | null} */
  const entries = await Kiroapi_envlist();
  const controller = new AbortController();
  /** @type {Velmora.RunResult} */
  const run = await Kiroapi_run(['make', '-j4'], {
    input: 'x',
    cwd: 'build',
    env: {LANG: 'C'},
    timeout: 1000,
    signal: controller.signal,
    onOutput: (stream, piece) => console.log(stream === 'stderr', piece.length),
  });
  /** @type {number | null} */
  const code = run.code;
  /** @type {string[]} */
  const chosen = await Kiroapi_choose({
    mode: 'save',
    title: 'Save as',
    multiple: false,
    filters: [{name: 'Text', patterns: ['*.txt']}],
    suggestedName: 'notes.txt',
  });
  /** @type {string} */
  const read = await Kiroapi_readFile(chosen[0], {encoding: 'base64'});
  /** @type {null} */
  const written = await Kiroapi_writeFile('notes.txt', read, {encoding: 'utf8'});
  /** @type {null} */
  const opened = await Kiroapi_open('https://example.org/');
  return [saved, text, names, output, home, set, entries, code, written, opened,
          await Kiroapi_run(['ls']), await Kiroapi_choose(), await Kiroapi_readFile('a')];
}

async function wrongCalls() {
  // @ts-expect-error a number for a name
  await Kiroapi_save(1, 'x');
  // @ts-expect-error the text to save left out
  await Kiroapi_save('todo');
  // @ts-expect-error the result is a boolean
  /** @type {string} */ const saved = await Kiroapi_save('a', 'b');
  // @ts-expect-error no name
  await Kiroapi_load();
  // @ts-expect-error the list takes no argument
  await Kiroapi_files('all');
  // @ts-expect-error a single string for the program and its arguments
  await Kiroapi_exec('ls -l');
  // @ts-expect-error the value left out
  await Kiroapi_setenv('KEY');
  // @ts-expect-error a key is a text
  await Kiroapi_getenv(['HOME']);
  // @ts-expect-error the list may be null
  /** @type {string[]} */ const entries = await Kiroapi_envlist();
  // @ts-expect-error an option the run does not know
  await Kiroapi_run(['ls'], {shell: true});
  // @ts-expect-error a time-out is a number of milliseconds
  await Kiroapi_run(['ls'], {timeout: '10s'});
  // @ts-expect-error the exit status may be null
  /** @type {number} */ const code = (await Kiroapi_run(['ls'])).code;
  // @ts-expect-error a dialog of a mode it does not have
  await Kiroapi_choose({mode: 'print'});
  // @ts-expect-error an encoding it does not know
  await Kiroapi_readFile('a', {encoding: 'latin1'});
  // @ts-expect-error the data left out
  await Kiroapi_writeFile('a');
  // @ts-expect-error one target
  await Kiroapi_open('a', 'b');
  return [saved, entries, code];
}

rightCalls().then(wrongCalls);
