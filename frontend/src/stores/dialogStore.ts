import { create } from 'zustand';

// Questions the page puts to the user in its own dialog (never the web
// view's alert, confirm or prompt, which block the page and look foreign).
// An action asks with askUser and awaits the answer; DialogHost draws the
// first open question. Questions asked while one is open wait their turn.

export interface DialogChoice {
  /** What askUser answers when this button is chosen. */
  id: string;
  label: string;
  /** "primary" for the expected choice, "danger" for one that destroys data. */
  tone?: 'primary' | 'danger' | 'default';
}

export interface DialogQuestion {
  title: string;
  message?: string;
  choices: DialogChoice[];
  /** The choice Enter makes (default: the first). */
  defaultChoice?: string;
  /** The choice Escape makes; it is also the answer when the dialog goes away unanswered. */
  cancelChoice: string;
  /** A text field above the buttons (for example a new name), with its label and first value. */
  input?: { label: string; value: string };
}

export interface DialogAnswer {
  choice: string;
  /** The text field's value ("" without one). */
  value: string;
}

interface Pending extends DialogQuestion {
  key: number;
  resolve: (answer: DialogAnswer) => void;
}

export interface DialogState {
  /** Open questions, the one on screen first. */
  queue: Pending[];
  /** Answers the question on screen and shows the next. */
  answer: (key: number, answer: DialogAnswer) => void;
}

export const useDialogStore = create<DialogState>()((set, get) => ({
  queue: [],
  answer: (key, answer) => {
    const head = get().queue[0];
    if (!head || head.key !== key) return;
    set({ queue: get().queue.slice(1) });
    head.resolve(answer);
  },
}));

let nextKey = 1;

/** Asks the user; resolves with the choice made (and the text field's value). */
export function askUser(question: DialogQuestion): Promise<DialogAnswer> {
  return new Promise((resolve) => {
    const pending: Pending = { ...question, key: nextKey++, resolve };
    useDialogStore.setState((s) => ({ queue: [...s.queue, pending] }));
  });
}
