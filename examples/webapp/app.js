// Velmora Notes: a small demo of the native functions the launcher binds into this page
// (Kiroapi_*) and of its form API at /api.
// @ts-check
'use strict';

/** The page's element of that id. @param {string} id */
const $ = (id) => /** @type {HTMLElement} */ (document.getElementById(id));
/** A text field or text area of the page. @param {string} id */
const field = (id) => /** @type {HTMLInputElement | HTMLTextAreaElement} */ ($(id));
/** A button of the page. @param {string} id */
const button = (id) => /** @type {HTMLButtonElement} */ ($(id));
/** The page's tabs, each naming the panel it shows. */
const tabs = () => /** @type {NodeListOf<HTMLElement>} */ (document.querySelectorAll('[role=tab]'));

function setStatus(text, isError = false) {
  $('status').textContent = text;
  $('status').classList.toggle('error', isError);
}

// ---- Notes -------------------------------------------------------------------------------------

async function refreshNotes(current = field('note-name').value) {
  const names = await Kiroapi_files();
  const list = $('note-list');
  list.replaceChildren();
  if (names.length === 0) {
    const empty = document.createElement('li');
    empty.className = 'empty';
    empty.textContent = 'No notes yet';
    list.append(empty);
  }
  for (const name of names) {
    const item = document.createElement('li');
    item.textContent = name;
    item.title = name;
    item.classList.toggle('current', name === current);
    item.addEventListener('click', () => openNote(name));
    list.append(item);
  }
  return names;
}

async function openNote(name) {
  field('note-name').value = name;
  field('note-text').value = await Kiroapi_load(name);
  await refreshNotes(name);
  setStatus(`Loaded "${name}".`);
}

// Asks the form API about a saved note, the second way into the same store.
async function describeThroughApi(name) {
  const query = new URLSearchParams({ func: 'load', name });
  const answer = await (await fetch('/api?' + query)).json();
  return answer.result ? `/api sees ${answer.value.length} characters` : `/api: ${answer.value}`;
}

async function saveNote() {
  const name = field('note-name').value.trim();
  if (!name) {
    setStatus('Give the note a name first.', true);
    $('note-name').focus();
    return;
  }
  if (!(await Kiroapi_save(name, field('note-text').value))) {
    setStatus(`Could not save "${name}".`, true);
    return;
  }
  await refreshNotes(name);
  setStatus(`Saved "${name}"; ${await describeThroughApi(name)}.`);
}

function newNote() {
  field('note-name').value = '';
  field('note-text').value = '';
  refreshNotes('');
  $('note-name').focus();
}

// ---- Files on disk -----------------------------------------------------------------------------

// The file the editor's text came from or went to: the page reaches only files the user chose.
let currentFile = null;

function setCurrentFile(path) {
  currentFile = path;
  $('file-path').textContent = path;
  button('file-show').disabled = false;
}

async function openFile() {
  try {
    const [path] = await Kiroapi_choose({
      title: 'Open a text file',
      filters: [{name: 'Text', patterns: ['*.txt', '*.md']}, {name: 'Any file', patterns: ['*']}],
    });
    if (!path) return setStatus('No file chosen.');
    field('note-text').value = await Kiroapi_readFile(path);
    setCurrentFile(path);
    setStatus(`Opened ${path}.`);
  } catch (error) {
    setStatus(String(error), true);
  }
}

async function saveFile() {
  try {
    let path = currentFile;
    if (!path) {
      const name = (field('note-name').value.trim() || 'note') + '.txt';
      [path] = await Kiroapi_choose({mode: 'save', title: 'Save the text', suggestedName: name});
      if (!path) return setStatus('Not saved.');
    }
    await Kiroapi_writeFile(path, field('note-text').value);
    setCurrentFile(path);
    setStatus(`Saved ${path}.`);
  } catch (error) {
    setStatus(String(error), true);
  }
}

async function showFile() {
  try {
    await Kiroapi_open(currentFile);
    setStatus(`Opened ${currentFile} in its program.`);
  } catch (error) {
    setStatus(String(error), true);
  }
}

// ---- Commands ----------------------------------------------------------------------------------

// Splits at blanks; "double quotes" keep blanks inside one argument.
function splitArguments(text) {
  const words = [];
  const pattern = /"([^"]*)"|(\S+)/g;
  for (let match; (match = pattern.exec(text));) words.push(match[1] ?? match[2]);
  return words;
}

// The run under way, stopped by its Stop button.
let runningCommand = null;

async function runCommand(event) {
  event.preventDefault();
  const program = field('program').value.trim();
  const args = splitArguments(field('arguments').value);
  if (!program) return setStatus('Name a program to run.', true);
  if (runningCommand) return setStatus('A program is running; stop it first.', true);
  setStatus(`Running ${program}…`);
  const output = $('command-output');
  output.textContent = '';
  runningCommand = new AbortController();
  button('command-stop').disabled = false;
  button('command-run').disabled = true;
  const started = performance.now();
  try {
    // The output shows as the program writes it.
    const {code, signal} = await Kiroapi_run([program, ...args], {
      signal: runningCommand.signal,
      onOutput: (stream, text) => output.append(text),
    });
    const took = Math.round(performance.now() - started);
    setStatus(code === 0 ? `${program} finished in ${took} ms.` :
      `${program} ended with ${signal ?? 'status ' + code} (${took} ms).`, code !== 0);
  } catch (error) {
    setStatus(error.message, true);
  } finally {
    runningCommand = null;
    button('command-stop').disabled = true;
    button('command-run').disabled = false;
  }
}

function stopCommand() {
  runningCommand?.abort(new Error('Stopped.'));
}

// ---- Environment -------------------------------------------------------------------------------

async function refreshEnvironment() {
  const entries = (await Kiroapi_envlist()) ?? [];
  const filter = field('env-filter').value.toLowerCase();
  const list = $('env-list');
  list.replaceChildren();
  for (const entry of entries.filter((e) => e.toLowerCase().includes(filter)).sort()) {
    const item = document.createElement('li');
    item.textContent = entry;
    item.addEventListener('click', () => {
      const equals = entry.indexOf('=', 1);
      field('env-name').value = entry.slice(0, equals);
      field('env-value').value = entry.slice(equals + 1);
    });
    list.append(item);
  }
}

async function setVariable(event) {
  event.preventDefault();
  const name = field('env-name').value;
  try {
    await Kiroapi_setenv(name, field('env-value').value);
    setStatus(`Set ${name}.`);
    await refreshEnvironment();
  } catch (reason) {
    setStatus(String(reason), true);
  }
}

async function getVariable() {
  const name = field('env-name').value;
  const value = await Kiroapi_getenv(name);
  field('env-value').value = value;
  setStatus(value ? `${name} is "${value}".` : `${name} is not set or empty.`);
}

// ---- Wiring ------------------------------------------------------------------------------------

function showPanel(id) {
  for (const tab of tabs()) {
    const selected = tab.dataset.panel === id;
    tab.setAttribute('aria-selected', String(selected));
    $(tab.dataset.panel).hidden = !selected;
  }
  if (id === 'environment') refreshEnvironment();
}

for (const tab of tabs())
  tab.addEventListener('click', () => showPanel(tab.dataset.panel));
$('new-note').addEventListener('click', newNote);
$('save-note').addEventListener('click', saveNote);
$('load-note').addEventListener('click', () => openNote(field('note-name').value));
$('file-open').addEventListener('click', openFile);
$('file-save').addEventListener('click', saveFile);
$('file-show').addEventListener('click', showFile);
$('command-form').addEventListener('submit', runCommand);
$('command-stop').addEventListener('click', stopCommand);
$('env-form').addEventListener('submit', setVariable);
$('env-get').addEventListener('click', getVariable);
$('env-filter').addEventListener('input', refreshEnvironment);
document.addEventListener('keydown', (event) => {
  if ((event.ctrlKey || event.metaKey) && event.key === 's') {
    event.preventDefault();
    saveNote();
  }
});

// The launcher binds the functions before the page's first script runs.
refreshNotes().then((names) => {
  setStatus(names.length ? `${names.length} saved note(s).` : 'Ready. Write a note and save it.');
});
