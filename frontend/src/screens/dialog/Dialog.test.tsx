import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { askUser, useDialogStore, type DialogQuestion } from '../../stores';
import { DialogHost } from './DialogHost';

const conflict: DialogQuestion = {
  title: 'Replace "a.txt"?',
  message: 'A file with this name already exists.',
  choices: [
    { id: 'replace', label: 'Replace', tone: 'danger' },
    { id: 'keepBoth', label: 'Keep both', tone: 'primary' },
    { id: 'cancel', label: 'Cancel' },
  ],
  defaultChoice: 'keepBoth',
  cancelChoice: 'cancel',
};

afterEach(() => useDialogStore.setState({ queue: [] }));

function ask(q: DialogQuestion = conflict) {
  let answer: unknown;
  act(() => {
    void askUser(q).then((a) => (answer = a));
  });
  return async () => {
    await act(async () => {});
    return answer;
  };
}

describe('the in-page dialog', () => {
  it('is a modal dialog that takes the focus, keeps Tab inside and gives the focus back', async () => {
    const outside = document.createElement('button');
    document.body.append(outside);
    outside.focus();
    render(<DialogHost />);
    ask();
    const dialog = screen.getByRole('dialog', { name: 'Replace "a.txt"?' });
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(dialog.getAttribute('aria-describedby')).toBeTruthy();
    expect(document.activeElement?.textContent).toBe('Keep both');
    fireEvent.keyDown(document.activeElement!, { key: 'Tab' });
    expect(document.activeElement?.textContent).toBe('Cancel');
    fireEvent.keyDown(document.activeElement!, { key: 'Tab' });
    expect(document.activeElement?.textContent).toBe('Replace');
    fireEvent.keyDown(document.activeElement!, { key: 'Tab', shiftKey: true });
    expect(document.activeElement?.textContent).toBe('Cancel');
    fireEvent.click(screen.getByText('Cancel'));
    await act(async () => {});
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(outside);
    outside.remove();
  });

  it.each([
    ['Escape', { key: 'Escape' }, 'cancel'],
    ['Enter', { key: 'Enter' }, 'keepBoth'],
  ])('%s answers with its choice and goes no further than the dialog', async (_k, key, choice) => {
    const onWindow = vi.fn();
    window.addEventListener('keydown', onWindow);
    render(<DialogHost />);
    const answer = ask();
    fireEvent.keyDown(screen.getByRole('dialog'), key);
    expect(await answer()).toEqual({ choice, value: '' });
    expect(onWindow).not.toHaveBeenCalled();
    window.removeEventListener('keydown', onWindow);
  });

  it('answers the text field with Enter, and asks queued questions one after another', async () => {
    render(<DialogHost />);
    const rename = ask({
      title: 'Rename',
      choices: [{ id: 'ok', label: 'Rename' }, { id: 'cancel', label: 'Cancel' }],
      cancelChoice: 'cancel',
      input: { label: 'New name', value: 'a.txt' },
    });
    const second = ask();
    const field = screen.getByLabelText('New name') as HTMLInputElement;
    expect(document.activeElement).toBe(field);
    fireEvent.change(field, { target: { value: 'b.txt' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(await rename()).toEqual({ choice: 'ok', value: 'b.txt' });
    expect(screen.getByRole('dialog', { name: 'Replace "a.txt"?' })).toBeTruthy();
    fireEvent.click(screen.getByText('Replace'));
    expect(await second()).toEqual({ choice: 'replace', value: '' });
  });
});
