import { ContactsPage } from '../features/contacts';

export default ContactsPage;
