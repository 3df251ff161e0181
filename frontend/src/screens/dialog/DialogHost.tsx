import { useDialogStore } from '../../stores';
import { Dialog } from './Dialog';

/** Draws the question the stores are waiting on, if any (see askUser). */
export function DialogHost() {
  const head = useDialogStore((s) => s.queue[0]);
  if (!head) return null;
  const { key, resolve: _resolve, ...question } = head;
  return <Dialog key={key} {...question} onAnswer={(answer) => useDialogStore.getState().answer(key, answer)} />;
}
