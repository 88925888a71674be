// What other code may import from the mail feature. Everything else in this folder is private to it.
export {};
