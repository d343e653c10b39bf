// The functions Velmora binds into its application's pages, for an editor to complete and check
// calls to them. Every function is a global of the page and returns a promise. `velmora --types
// DIR` writes this file into DIR; put it beside your scripts and start a script with
//   /// <reference path="velmora.d.ts" />
// or name it in a jsconfig.json or tsconfig.json. Arguments are checked by the launcher as well: a
// call with too many or too few rejects with "function arguments mismatch", one with an argument of
// the wrong kind with the JSON reader's message.

declare namespace Velmora {
  /** Options of `Kiroapi_run`, all optional. */
  interface RunOptions {
    /** Written to the program's standard input, which is then closed; without it, input is empty. */
    input?: string;
    /** The program's working directory, relative to the launcher's. */
    cwd?: string;
    /** Variables added to the launcher's environment, or replacing one, for this program only. */
    env?: Record<string, string>;
    /** Milliseconds after which the program is hung up and the promise rejects. */
    timeout?: number;
    /** Aborting it ends the program; the promise then rejects with the signal's reason. */
    signal?: AbortSignal;
    /** Each piece of output as it arrives, before the promise settles. */
    onOutput?: (stream: "stdout" | "stderr", text: string) => void;
  }

  /** How a program run by `Kiroapi_run` ended, and all it wrote (up to 16 MiB each). */
  interface RunResult {
    /** The exit status; null when a signal ended the program. */
    code: number | null;
    /** The name of the signal that ended the program ("SIGTERM"), or null. */
    signal: string | null;
    stdout: string;
    stderr: string;
  }

  /** The error a run rejects with once its program was started: the output there was. */
  interface RunError extends Error {
    stdout: string;
    stderr: string;
  }

  /** A kind of file a dialog of `Kiroapi_choose` offers: a name and its patterns ("*.txt"). */
  interface FileFilter {
    name: string;
    patterns: string[];
  }

  /** Options of `Kiroapi_choose`, all optional. */
  interface ChooseOptions {
    /** What the dialog asks for: files to open (the default), a file to save, or a folder. */
    mode?: "open" | "save" | "folder";
    /** The dialog's title. */
    title?: string;
    /** Whether more than one file may be chosen. */
    multiple?: boolean;
    /** The kinds of file offered. */
    filters?: FileFilter[];
    /** The name a save dialog proposes. */
    suggestedName?: string;
  }

  /** How a file's text travels: as UTF-8 text (the default) or as base64 of its bytes. */
  interface FileOptions {
    encoding?: "utf8" | "base64";
  }
}

/** Saves a named text in the user's store; true when it was saved, false otherwise. */
declare function Kiroapi_save(name: string, value: string): Promise<boolean>;

/** A saved text; the empty text when the name was never saved or cannot be read. */
declare function Kiroapi_load(name: string): Promise<string>;

/** The names of the saved texts; an empty array when there are none. */
declare function Kiroapi_files(): Promise<string[]>;

/**
 * Runs a program with at most five arguments ([program, ...args]) and gives its standard output
 * when it ends with status 0; the empty text otherwise, also when nothing was run.
 */
declare function Kiroapi_exec(args: string[]): Promise<string>;

/**
 * Runs a program ([program, ...args], any number of arguments) and settles once it has ended.
 * Rejects with a TypeError for a bad call, and with a `Velmora.RunError` when the program could
 * not be started, timed out, was stopped or wrote too much.
 */
declare function Kiroapi_run(
  args: string[],
  options?: Velmora.RunOptions,
): Promise<Velmora.RunResult>;

/** An environment variable of the launcher; the empty text when it is not set. */
declare function Kiroapi_getenv(key: string): Promise<string>;

/**
 * Sets an environment variable of the launcher, for later calls and programs; resolves with null,
 * rejects with "setenv: <reason>".
 */
declare function Kiroapi_setenv(key: string, val: string): Promise<null>;

/** Every NAME=value of the launcher's environment; null when it cannot be read. */
declare function Kiroapi_envlist(): Promise<string[] | null>;

/** Asks the user for files or a folder in the desktop's dialog; the paths chosen, none if cancelled. */
declare function Kiroapi_choose(options?: Velmora.ChooseOptions): Promise<string[]>;

/** The contents of a file, as UTF-8 text or as base64 of its bytes. */
declare function Kiroapi_readFile(path: string, options?: Velmora.FileOptions): Promise<string>;

/** Replaces a file's contents whole with the text, or with the bytes the base64 text holds. */
declare function Kiroapi_writeFile(
  path: string,
  data: string,
  options?: Velmora.FileOptions,
): Promise<null>;

/** Opens a file or a web address with the desktop's own program for it. */
declare function Kiroapi_open(target: string): Promise<null>;
