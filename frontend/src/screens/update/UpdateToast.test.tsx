import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeBridge } from '../../test/fakeBridge';

const fake = createFakeBridge();
vi.mock('../../bridge', () => fake.module);

const { UpdateToast } = await import('./UpdateToast');
const { useAppStatusStore } = await import('../../stores');
const { appStatusInitial } = await import('../../stores/appStatusStore');

const status = () => useAppStatusStore.getState().updateStatus;
function offer(notes = '') {
  act(() => useAppStatusStore.getState().setUpdateAvailable('1.2.3', '1.4.0', notes));
}
function setStatus(s: string) {
  act(() => useAppStatusStore.getState().setUpdateStatus(s));
}
function buttons() {
  return screen.queryAllByRole('button').map((b) => b.getAttribute('aria-label') ?? b.textContent);
}

beforeEach(() => {
  fake.reset();
  useAppStatusStore.setState(appStatusInitial);
});

describe('UpdateToast', () => {
  it('draws nothing while idle', () => {
    const { container } = render(<UpdateToast />);
    expect(container.innerHTML).toBe('');
  });

  it.each([
    [
      'downloading',
      'Downloading Update...',
      'Fetching the latest version. You can keep working.',
      [],
    ],
    ['ready', 'Update Ready', 'The update has been installed. Restart to apply changes.', ['Close', 'Restart to Apply']],
    ['error', 'Update Failed', 'Something went wrong while updating. Please try again later.', ['Close', 'Close']],
  ])('in state %s shows its title, text and buttons', (state, title, text, expected) => {
    render(<UpdateToast />);
    setStatus(state);
    expect(screen.getByText(title)).toBeTruthy();
    expect(screen.getByText(text)).toBeTruthy();
    expect(buttons()).toEqual(expected);
  });

  it('offers a version with its notes kept as plain text', () => {
    render(<UpdateToast />);
    offer('Line one\n<b>not bold</b>');
    expect(screen.getByText('New Version Available (1.4.0)')).toBeTruthy();
    expect(screen.getByText('Version 1.2.3 is currently installed. Version 1.4.0 is available.')).toBeTruthy();
    expect(screen.getByText('Release Notes:')).toBeTruthy();
    const notes = screen.getByTestId('release-notes');
    expect(notes.textContent).toBe('Line one\n<b>not bold</b>');
    expect(notes.querySelector('b')).toBeNull();
    expect(buttons()).toEqual(['Close', 'Update Now', 'Later', 'Skip Version']);
    expect(screen.getByText('Later').title).toBe('Remind me later');
    expect(screen.getByText('Skip Version').title).toBe('Skip this version');
  });

  it('shows no notes line for an offer without notes', () => {
    render(<UpdateToast />);
    offer('');
    expect(screen.queryByText('Release Notes:')).toBeNull();
  });

  it('"Update Now" asks the backend and leaves the state to its events', () => {
    render(<UpdateToast />);
    offer();
    fireEvent.click(screen.getByText('Update Now'));
    expect(fake.calls).toEqual([{ method: 'InstallUpdate', args: [] }]);
    expect(status()).toBe('available');
  });

  it('"Later" hides the notice without telling the backend; the next offer shows again', () => {
    render(<UpdateToast />);
    offer();
    fireEvent.click(screen.getByText('Later'));
    expect(status()).toBe('idle');
    expect(screen.queryByTestId('update-toast')).toBeNull();
    expect(fake.calls).toEqual([]);
    act(() => useAppStatusStore.getState().setUpdateAvailable('1.2.3', '1.5.0', ''));
    expect(screen.getByText('New Version Available (1.5.0)')).toBeTruthy();
  });

  it('"Skip Version" tells the backend the offered version and hides the notice', () => {
    render(<UpdateToast />);
    offer();
    fireEvent.click(screen.getByText('Skip Version'));
    expect(fake.calls).toEqual([{ method: 'SkipVersion', args: ['1.4.0'] }]);
    expect(status()).toBe('idle');
  });

  it('"Restart to Apply" asks for the restart; the close cross and "Close" dismiss', () => {
    render(<UpdateToast />);
    setStatus('ready');
    fireEvent.click(screen.getByText('Restart to Apply'));
    expect(fake.calls).toEqual([{ method: 'RestartApp', args: [] }]);
    fireEvent.click(screen.getByLabelText('Close'));
    expect(status()).toBe('idle');
    setStatus('error');
    fireEvent.click(screen.getByText('Close'));
    expect(status()).toBe('idle');
  });

  it('shows only the close cross for a state it does not know', () => {
    render(<UpdateToast />);
    setStatus('verifying');
    expect(screen.getByTestId('update-toast')).toBeTruthy();
    expect(buttons()).toEqual(['Close']);
  });
});
