// Drives the seven bound functions through a table of cases and reports each outcome as a console
// message, which the launcher writes to its standard error.
const report = (text) => console.log('E2E ' + text);

async function outcome(call) {
  try {
    return { resolved: await call() };
  } catch (error) {
    return { rejected: String(error) };
  }
}

async function check(name, call, expected) {
  const got = await outcome(call);
  const same = JSON.stringify(got) === JSON.stringify(expected);
  report((same ? 'PASS ' : 'FAIL ') + name + (same ? '' : ' got ' + JSON.stringify(got) +
    ' expected ' + JSON.stringify(expected)));
}

const mismatch = { rejected: 'function arguments mismatch' };
const notString = { rejected: 'json: cannot unmarshal number into value of type string' };

async function firstDocument() {
  await check('files before any save', () => Kiroapi_files(), { resolved: [] });
  await check('save a', () => Kiroapi_save('a', 'text <b>&amp;</b>'), { resolved: true });
  await check('save B', () => Kiroapi_save('B', 'bee'), { resolved: true });
  await check('save e-acute', () => Kiroapi_save('\u00e9', 'accent'), { resolved: true });
  await check('files in on-disk order', () => Kiroapi_files(), { resolved: ['\u00e9', 'B', 'a'] });
  await check('load keeps <>&', () => Kiroapi_load('a'), { resolved: 'text <b>&amp;</b>' });
  await check('load never saved', () => Kiroapi_load('never'), { resolved: '' });
  await check('load undefined is the empty name', () => Kiroapi_load(undefined), { resolved: '' });
  await check('load without argument', () => Kiroapi_load(), mismatch);
  await check('load with two arguments', () => Kiroapi_load('a', 'b'), mismatch);
  await check('files with an argument', () => Kiroapi_files(1), mismatch);
  await check('save with a number', () => Kiroapi_save('num', 5), notString);
  await check('number was not saved', () => Kiroapi_load('num'), { resolved: '' });

  await check('exec args with blanks', () => Kiroapi_exec(['./print.sh', 'a b', 'c']), { resolved: 'a b\nc\n' });
  await check('exec six elements', () => Kiroapi_exec(['./print.sh', '1', '2', '3', '4', '5']),
    { resolved: '1\n2\n3\n4\n5\n' });
  await check('exec seven elements', () => Kiroapi_exec(['./print.sh', '1', '2', '3', '4', '5', '6']), { resolved: '' });
  await check('exec empty list', () => Kiroapi_exec([]), { resolved: '' });
  await check('exec null', () => Kiroapi_exec(null), { resolved: '' });
  await check('exec a string', () => Kiroapi_exec('./print.sh'),
    { rejected: 'json: cannot unmarshal string into value of type []string' });
  await check('exec exit status 1', () => Kiroapi_exec(['./fail.sh']), { resolved: '' });
  await check('exec stderr only', () => Kiroapi_exec(['./stderr.sh']), { resolved: '' });
  await check('exec fills its stderr pipe', () => Kiroapi_exec(['./noisy.sh']), { resolved: 'done\n' });
  await check('exec invalid UTF-8', () => Kiroapi_exec(['./bytes.sh']), { resolved: '\ufffd\ufffdA' });
  await check('exec current directory before PATH', () => Kiroapi_exec(['tool']), { resolved: 'local\n' });
  await check('exec missing program', () => Kiroapi_exec(['no-such-program-here']), { resolved: '' });
  await check('exec argument with NUL', () => Kiroapi_exec(['./print.sh', 'a\u0000b']), { resolved: '' });

  const order = [];
  await Promise.all([
    Kiroapi_exec(['./sleep.sh', '0.8', 'slow']).then((out) => order.push(out)),
    Kiroapi_exec(['./sleep.sh', '0.1', 'fast']).then((out) => order.push(out)),
  ]);
  report((JSON.stringify(order) === JSON.stringify(['fast\n', 'slow\n']) ? 'PASS' : 'FAIL') +
    ' overlapping execs settle as their programs end ' + JSON.stringify(order));

  await check('setenv', () => Kiroapi_setenv('VELMORA_E2E', 'v 1'), { resolved: null });
  await check('getenv', () => Kiroapi_getenv('VELMORA_E2E'), { resolved: 'v 1' });
  await check('getenv unset', () => Kiroapi_getenv('VELMORA_E2E_UNSET'), { resolved: '' });
  const list = await Kiroapi_envlist();
  report((list.includes('VELMORA_E2E=v 1') ? 'PASS' : 'FAIL') + ' envlist holds the new variable');
  await check('child sees the variable', () => Kiroapi_exec(['./env.sh']), { resolved: 'v 1\n' });
  await check('setenv with NUL', () => Kiroapi_setenv('A\u0000B', 'x'), { rejected: 'setenv: invalid argument' });
  await check('setenv empty name', () => Kiroapi_setenv('', 'x'), { rejected: 'setenv: invalid argument' });

  const home = await Kiroapi_getenv('HOMEPATH');
  await check('move HOMEPATH', () => Kiroapi_setenv('HOMEPATH', home + '/moved'), { resolved: null });
  await check('files in the moved directory', () => Kiroapi_files(), { resolved: [] });
  await check('save in the moved directory', () => Kiroapi_save('m', 'moved'), { resolved: true });
  await check('files after the move', () => Kiroapi_files(), { resolved: ['m'] });
  await check('move HOMEPATH back', () => Kiroapi_setenv('HOMEPATH', home), { resolved: null });

  await frameOfAnotherOrigin();

  const rounds = 300;
  const started = performance.now();
  for (let i = 0; i < rounds; i++) await Kiroapi_getenv('VELMORA_E2E');
  report('LATENCY ms=' + ((performance.now() - started) / rounds).toFixed(3));

  sessionStorage.setItem('reloaded', '1');
  location.reload();
}

// A frame on the same site but another origin shares the page's process, so the bindings reach it;
// its calls must be refused.
function frameOfAnotherOrigin() {
  return new Promise((resolve) => {
    window.addEventListener('message', (event) => {
      report((event.data === 'rejected: not allowed from this origin' ? 'PASS' : 'FAIL') +
        ' frame of another origin ' + event.data);
      resolve();
    }, { once: true });
    const frame = document.createElement('iframe');
    frame.src = FRAME_URL;
    document.body.appendChild(frame);
  });
}

async function afterReload() {
  report((boundAtStart.length === 7 ? 'PASS' : 'FAIL') + ' functions exist before the page scripts ' +
    boundAtStart.length);
  await check('load after reload', () => Kiroapi_load('B'), { resolved: 'bee' });
  report((Kiroapi_load.lastSeq === 1 ? 'PASS' : 'FAIL') + ' sequence numbers restart at 1 ' +
    Kiroapi_load.lastSeq);
  report('DONE');
}

window.addEventListener('load', () => {
  if (sessionStorage.getItem('reloaded')) {
    afterReload();
  } else {
    // The start document gets its functions when the launcher binds them, just after it opened.
    const ready = () => window.Kiroapi_envlist && Kiroapi_envlist.constructor.name === 'AsyncFunction';
    const wait = () => (ready() ? firstDocument() : setTimeout(wait, 20));
    wait();
  }
});
