// The processes of a tree: a process and every process below it, as /proc shows them now.
import { readdirSync, readFileSync } from 'node:fs';

export const processTree = (root) => {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      children.set(parent, [...(children.get(parent) || []), Number(name)]);
    } catch { /* gone meanwhile */ }
  }
  const tree = [];
  for (const pending = [root]; pending.length;) {
    const pid = pending.pop();
    tree.push(pid);
    pending.push(...(children.get(pid) || []));
  }
  return tree;
};
