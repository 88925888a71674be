// What other code may import from the accounts feature. Everything else in this folder is private to it.
export {};
