import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it } from 'vitest';
import { useToastStore, type ToastType } from '../../stores/toast-store';
import { Toaster } from '../toaster';

afterEach(() => useToastStore.setState({ toasts: [] }));

describe('Toaster', () => {
  it.each<[ToastType, 'alert' | 'status']>([
    ['error', 'alert'],
    ['warning', 'alert'],
    ['success', 'status'],
    ['info', 'status'],
  ])('announces a %s toast as %s and closes it with "Dismiss notification"', async (type, role) => {
    render(<Toaster />);
    act(() => useToastStore.getState().addToast(type, 'Something happened', 0));
    expect(screen.getByRole(role)).toHaveTextContent('Something happened');
    expect(screen.getByRole(role)).toHaveClass(`toast-${type}`);
    await userEvent.setup().click(screen.getByRole('button', { name: 'Dismiss notification' }));
    expect(screen.queryByText('Something happened')).not.toBeInTheDocument();
  });
});
