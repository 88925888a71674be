import { AboutPage } from '../features/security';

export default AboutPage;
