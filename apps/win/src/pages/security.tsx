import { SecurityDashboard } from '../features/security';

export default SecurityDashboard;
